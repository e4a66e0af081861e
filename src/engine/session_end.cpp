#include "engine/session_end.h"

#include "engine/listener.h"
#include "engine/write_failures.h"

namespace pb {

void save_before_exit(AppState& state) {
  stop_listener(state);
  {
    TodayLock held(state);
    write_owed_rows(held);
  }
  flush_key_counts(state);
}

}  // namespace pb
