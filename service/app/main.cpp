/*
 * Passes the arguments to kelMain and returns its exit status.
 */
#include "KelMain.h"

int main(int argc, char** argv) { return kelMain(argc, argv); }
