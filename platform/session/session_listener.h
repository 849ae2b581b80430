// What a control session tells its library's callback adapter about the
// link and the login, in the forms both libraries share. The adapter
// belongs to the API object; the session only holds a pointer to it.
// Called on the API object's event thread.
#pragma once

namespace vadro::quillmar {

class session_listener {
 public:
  virtual void on_connected() = 0;
  virtual void on_disconnected() = 0;
  // Each carries error_id with the library's fixed text for it.
  virtual void on_report_error(int error_id) = 0;
  // A login that failed here or at the front: no login message.
  virtual void on_rsp_user_login(int error_id) = 0;
  virtual void on_rsp_user_logout(int error_id) = 0;

 protected:
  ~session_listener() = default;
};

}  // namespace vadro::quillmar
