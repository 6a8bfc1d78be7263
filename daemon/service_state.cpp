/*
 * Holds the single ServiceState, built on the first call.
 */
#include "daemon/service_state.h"

ServiceState& CurrentServiceState() {
  static ServiceState state;
  return state;
}
