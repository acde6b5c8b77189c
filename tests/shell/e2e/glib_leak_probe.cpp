// Drops a text made through GLib, as a fault in the shell's own code would: the leak check,
// with the shell's suppressions, must report it.
#include <glib.h>

namespace {

__attribute__((noinline)) void dropText() {
  char* volatile text = g_strdup("dropped by its caller");
  text[0] = 'D';
  text = nullptr;
}

__attribute__((noinline)) int clobber(int n) {
  volatile char scratch[256];
  for (int i = 0; i < 256; ++i) scratch[i] = static_cast<char>(i + n);
  return scratch[n & 255];
}

}  // namespace

int main() {
  dropText();
  return clobber(3) == 0 ? 1 : 0;
}
