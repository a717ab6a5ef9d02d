/*
 * Keeps the latest error in one process-wide store and, while a capture is open, also in a record
 * belonging to the calling thread. A failure passes through error_set, which fills the thread's
 * record first, then the store, then the caller's status.
 */
#include "base/kor_error.hpp"

#include <mutex>

#include "base/kor_text.hpp"

namespace kor {

namespace {

struct error_state {
  std::mutex lock;
  int last_error_code = kor_success;
  std::string last_error_message = "success";
};

error_state& error_store() {
  static error_state state;
  return state;
}

// The record of the capture open on this thread, or none.
error_record*& thread_capture() {
  thread_local error_record* record = nullptr;
  return record;
}

} // namespace

void error_set(int code, std::string_view message, int& ierr) {
  // Stored as the fixed 256-character field would show it without its padding.
  std::string text = text_trim_right(text_cut(message, error_message_length));
  if (error_record* rec = thread_capture()) {
    rec->code = code;
    // Copied here because text is moved into the store below.
    rec->message = text;
  }
  error_state& st = error_store();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.last_error_code = code;
    st.last_error_message = std::move(text);
  }
  ierr = code;
}

error_capture::error_capture(error_record& record) {
  // Only the address is kept, so the record must outlive the capture.
  thread_capture() = &record;
}

error_capture::~error_capture() {
  // Resets to none, not to an earlier capture, so an inner one would end the outer.
  thread_capture() = nullptr;
}

void error_clear(int& ierr) {
  error_state& st = error_store();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    // An open capture's record keeps its error.
    st.last_error_code = kor_success;
    st.last_error_message = "success";
  }
  ierr = kor_success;
}

void kor_get_last_error(int& code, std::string& message, int& ierr) {
  error_state& st = error_store();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    code = st.last_error_code;
    message = st.last_error_message;
  }
  ierr = kor_success;
}

int error_last_code() {
  error_state& st = error_store();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.last_error_code;
}

} // namespace kor
