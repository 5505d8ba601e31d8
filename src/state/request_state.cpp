// The request state. See request_state.h.
#include "state/request_state.h"

#include "services/screen.h"

namespace kelvane {

RequestState request;

void save_cursor() {
    request.saved_row = cursor_row() == 24 ? 25 : cursor_row();
    request.saved_column = cursor_column();
}

void restore_cursor() {
    move_cursor(request.saved_row, request.saved_column);
}

}  // namespace kelvane
