/*
 * Moves characters between a stream and the shared thread buffer, one 4096-byte area at a time.
 * For stdin, a full area or a flush goes through send_buffer; for the other kinds, underflow
 * refills the area once it has been read to its end. Failure is returned as eof or -1, which the
 * stream class turns into its error state.
 */
#include "exec_stream_buffer_t.h"

#include "exec_stream_error.h"

exec_stream_buffer_t::exec_stream_buffer_t(unsigned kind, thread_buffer_t& thread_buffer)
    : kind_(kind), thread_buffer_(thread_buffer), area_(4096) {
  clear();
}

void exec_stream_buffer_t::clear() {
  if (kind_ == exec_stream_bits::s_in) {
    setp(area_.data(), area_.data() + area_.size());
  } else {
    setg(area_.data(), area_.data(), area_.data());
  }
}

bool exec_stream_buffer_t::send_buffer() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  if (pending > 0) {
    std::size_t taken = pending;
    bool no_more = false;
    thread_buffer_.put(pbase(), taken, no_more);
    // The area is not reset on this path, so its characters still count as pending.
    if (no_more || taken != pending) return false;
  }
  setp(area_.data(), area_.data() + area_.size());
  return true;
}

int exec_stream_buffer_t::sync() {
  if (kind_ != exec_stream_bits::s_in) return 0;
  return send_buffer() ? 0 : -1;
}

exec_stream_buffer_t::int_type exec_stream_buffer_t::overflow(int_type c) {
  if (!send_buffer()) return traits_type::eof();
  // An eof argument asks for a flush alone; not_eof gives a value that reads as success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

exec_stream_buffer_t::int_type exec_stream_buffer_t::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::size_t size = area_.size();
  bool no_more = false;
  thread_buffer_.get(kind_, area_.data(), size, no_more);
  if (no_more || size == 0) return traits_type::eof();
  setg(area_.data(), area_.data(), area_.data() + size);
  return traits_type::to_int_type(*gptr());
}
