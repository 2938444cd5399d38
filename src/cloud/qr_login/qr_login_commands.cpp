#include "cloud/qr_login/qr_login_commands.h"

#include "cloud/auth_state/auth_state.h"
#include "cloud/qr_login/qr_login.h"

namespace purrlo::cloud {

namespace {

template <class Record>
util::Result<host::JsonText> as_json(util::Result<Record> result) {
  if (!result)
    return std::move(result).take_error();
  return to_json_text(*result);
}

}  // namespace

void command_start_qr_login(host::CommandContext& context, const host::Arguments&,
                            host::Responder respond) {
  respond(as_json(start_qr_login(*context.states.auth)));
}

void command_poll_qr_login(host::CommandContext& context, const host::Arguments& args,
                           host::Responder respond) {
  respond(
      as_json(poll_qr_login(*context.states.auth, args.text("sessionId"), args.text("pollToken"))));
}

void command_current_desktop_user(host::CommandContext& context, const host::Arguments&,
                                  host::Responder respond) {
  respond(as_json(current_desktop_user(*context.states.auth)));
}

void command_logout_desktop(host::CommandContext& context, const host::Arguments&,
                            host::Responder respond) {
  respond(logout_desktop(*context.states.auth));
}

}  // namespace purrlo::cloud
