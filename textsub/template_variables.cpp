#include "textsub/template_variables.h"

#include <cstring>
#include <utility>

TemplateVariable::~TemplateVariable() {
  VariableList rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

VariableList NewVariable(const char* name, const TextBuffer& value, VariableList next) {
  auto variable = std::make_unique<TemplateVariable>();
  variable->name = NewBufferFromText(name);
  variable->value = value;
  (void)TerminateBuffer(&variable->value);
  variable->next = std::move(next);
  return variable;
}

VariableList NewTextVariable(const char* name, const char* value, VariableList next) {
  return NewVariable(name, NewBufferFromText(value), std::move(next));
}

const TemplateVariable* FindVariable(const TemplateVariable* list, std::string_view name) {
  for (const TemplateVariable* v = list; v != nullptr; v = v->next.get()) {
    // A prefix match: the name collected so far only has to begin the variable's name.
    if (v->name.Text().substr(0, name.size()) == name) return v;
  }
  return nullptr;
}

namespace {

// Ends a collected reference: the variable's value up to its first NUL, or "$" and the name.
bool PutReference(TextBuffer* out, const TemplateVariable* list, std::string_view name) {
  const TemplateVariable* found = FindVariable(list, name);
  if (found != nullptr) return AppendText(out, found->value.Data());
  return AppendChar(out, '$') && AppendView(out, name);
}

}  // namespace

bool SubstituteVariables(TextBuffer* buffer, const TemplateVariable* list,
                         std::string_view delimiters) {
  TextBuffer result;
  std::string name;
  bool in_reference = false;
  bool ok = true;
  for (const char byte : buffer->View()) {
    if (in_reference) {
      if (byte != '\0' && delimiters.find(byte) == std::string_view::npos) {
        name.push_back(byte);
        continue;
      }
      ok = ok && PutReference(&result, list, name);
      in_reference = false;
    }
    // Outside a reference, and the delimiter that ended one: a "$" that ends a reference starts
    // the next one, so "$f$u" gives both values.
    if (byte == '$') {
      in_reference = true;
      name.clear();
    } else {
      ok = ok && AppendChar(&result, byte);
    }
  }
  if (in_reference) ok = ok && PutReference(&result, list, name);
  if (!ok) return false;
  *buffer = std::move(result);
  return true;
}

void FreeVariables(VariableList list) { list.reset(); }
