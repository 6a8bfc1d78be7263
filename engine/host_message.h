// HostMessage: the engine's one route to its host, bound to the program's engine callback.
#pragma once

#include <cstdint>

// The program's engine callback: code and one 32-bit argument (an integer or a pointer), answer.
using EngineCallbackFn = std::int32_t (*)(std::int32_t code, std::intptr_t argument);

// Binds HostMessage to `callback` (null: every message is answered 0). Returns the previous one.
EngineCallbackFn HostSetEngineCallback(EngineCallbackFn callback);

// Calls the bound engine callback with `code` and `argument` and returns its answer (0 when none
// is bound).
std::int32_t HostMessage(std::int32_t code, std::intptr_t argument);

// HostMessage with a pointer argument.
template <typename T>
std::int32_t HostMessage(std::int32_t code, T* argument) {
  return HostMessage(code, reinterpret_cast<std::intptr_t>(argument));
}
