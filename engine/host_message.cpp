/*
 * Passes engine messages to one process-wide callback; setting a callback returns the previous
 * one, so a caller can restore it later.
 */
#include "engine/host_message.h"

namespace {
EngineCallbackFn g_engine_callback = nullptr;
}  // namespace

EngineCallbackFn HostSetEngineCallback(EngineCallbackFn callback) {
  EngineCallbackFn previous = g_engine_callback;
  g_engine_callback = callback;
  return previous;
}

std::int32_t HostMessage(std::int32_t code, std::intptr_t argument) {
  if (g_engine_callback == nullptr) return 0;
  return g_engine_callback(code, argument);
}
