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

struct thread_error {
  int code = kor_success;
  std::string message = "success";
};

thread_error& thread_store() {
  thread_local thread_error state;
  return state;
}

} // namespace

void error_set(int code, std::string_view message, int& ierr) {
  // Stored as the fixed 256-character field would show it without its padding.
  std::string text = text_trim_right(text_cut(message, error_message_length));
  error_state& st = error_store();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.last_error_code = code;
    st.last_error_message = text;
  }
  thread_error& own = thread_store();
  own.code = code;
  own.message = std::move(text);
  ierr = code;
}

void error_clear(int& ierr) {
  error_state& st = error_store();
  {
    std::lock_guard<std::mutex> guard(st.lock);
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

void error_thread_last(int& code, std::string& message) {
  const thread_error& own = thread_store();
  code = own.code;
  message = own.message;
}

int error_last_code() {
  error_state& st = error_store();
  std::lock_guard<std::mutex> guard(st.lock);
  return st.last_error_code;
}

} // namespace kor
