// Template variables and the substitution of "$name" references in notice texts, mailer command
// lines and report templates. Each program ends a reference at its own set of delimiter bytes.
#pragma once

#include <memory>
#include <string_view>

#include "textsub/text_buffer.h"

// The bytes that end a reference in the mail filter (a NUL ends one in every set).
constexpr std::string_view kKeeperDelimiters{" \t\n\r.,:\"-+=!@%#$^&*()\\[]'"};
// The bytes that end a reference in the log analyser.
constexpr std::string_view kSloganDelimiters{",.:;-&< \t\n\r"};

// One variable of a list; lists are built by putting each new variable in front.
struct TemplateVariable {
  TextBuffer name;   // terminated
  TextBuffer value;  // terminated
  std::unique_ptr<TemplateVariable> next;

  TemplateVariable() = default;
  // Unlinks the rest of the list one by one, so a long list does not recurse.
  ~TemplateVariable();
  TemplateVariable(const TemplateVariable&) = delete;
  TemplateVariable& operator=(const TemplateVariable&) = delete;
};
using VariableList = std::unique_ptr<TemplateVariable>;

// A new variable `name` with a copy of `value` (terminated) in front of `next`; returns the new
// head.
VariableList NewVariable(const char* name, const TextBuffer& value, VariableList next);
// The same with a C-string value.
VariableList NewTextVariable(const char* name, const char* value, VariableList next);
// The first variable, in list order, whose name begins with `name` (byte comparison over the
// length of `name`, case counts); an empty `name` matches the first variable. nullptr when none.
const TemplateVariable* FindVariable(const TemplateVariable* list, std::string_view name);
// Replaces every "$name" reference in `buffer` by the value of FindVariable(list, name), a
// reference ending at a byte of `delimiters`, a NUL or the end of the buffer; the delimiter itself
// is kept. A reference to no variable stays as written. Returns false when memory ran out (the
// buffer is then unchanged).
bool SubstituteVariables(TextBuffer* buffer, const TemplateVariable* list,
                         std::string_view delimiters = kKeeperDelimiters);
// Frees a list (the same as letting it go out of scope).
void FreeVariables(VariableList list);
