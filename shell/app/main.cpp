/*
 * Runs the shell for one process and returns its exit status.
 */
#include "ShellApp.h"

int main(int argc, char** argv) {
  kelshell::ShellApp app(argc, argv);
  return app.run();
}
