#include "pipe_t.h"

#include "exec_stream_error.h"

#include <fcntl.h>
#include <unistd.h>

pipe_t::~pipe_t() { close(); }

void pipe_t::open() {
  close();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == -1) throw os_error_t("pipe_t::open(): pipe() failed");
  r_ = fds[0];
  w_ = fds[1];
  state_ = 3;
}

void pipe_t::close_r() {
  if (!is_r_open()) return;
  state_ &= ~1;
  // The descriptor is gone even when close reports an error, so it is never closed twice.
  if (::close(r_) == -1) throw os_error_t("pipe_t::close_r: close failed");
}

void pipe_t::close_w() {
  if (!is_w_open()) return;
  state_ &= ~2;
  if (::close(w_) == -1) throw os_error_t("pipe_t::close_w: close failed");
}

void pipe_t::close() {
  try {
    close_r();
  } catch (const exec_stream_error_t&) {
  }
  try {
    close_w();
  } catch (const exec_stream_error_t&) {
  }
}
