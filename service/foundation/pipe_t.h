#pragma once

// One pipe between the service and a child. Both ends are close-on-exec, so a child started
// by another exec_stream_t at the same time does not inherit them and keep them open.
class pipe_t {
 public:
  pipe_t() = default;
  ~pipe_t();
  pipe_t(const pipe_t&) = delete;
  pipe_t& operator=(const pipe_t&) = delete;

  // Closes any end still open, then makes a new pipe; throws os_error_t.
  void open();
  void close_r();
  void close_w();
  // Both ends; errors are ignored.
  void close();
  int r() const { return r_; }
  int w() const { return w_; }
  bool is_r_open() const { return (state_ & 1) != 0; }
  bool is_w_open() const { return (state_ & 2) != 0; }

 private:
  int state_ = 0;  // bit 1 read end open, bit 2 write end open
  int r_ = -1;
  int w_ = -1;
};
