// Runs a local mailer from its [mailer] command line, with a text on its standard input: the
// words split at blanks first and substituted one by one, started by path with execv (no shell).
#pragma once

#include <string>
#include <vector>

#include "textsub/template_variables.h"

// Outcomes of a mailer run besides the mailer's own exit status 0 to 255.
constexpr int kMailerNotStarted = -1;  // no pipe, no process, or the program could not start
constexpr int kMailerKilled = -2;      // ended by a signal, or stopped with the filter
constexpr int kMailerRefused = -3;     // a substituted word could not be passed safely

// The argument list of `command_line`: words at blanks (TABs belong to words), each substituted
// with `variables`. False (and `*refused_word` set) when a word that a substitution changed holds
// a carriage return or line feed, or begins with "-" before a "--" word of the command line, so
// that no address can slip an option or a header line in; after "--" such a word is passed as it
// is.
bool BuildMailerArguments(const std::string& command_line, const TemplateVariable* variables,
                          std::vector<std::string>* arguments, std::string* refused_word);

// Runs the mailer of `command_line` with `text` on its standard input and waits for it. Returns
// its exit status, kMailerNotStarted, kMailerKilled or kMailerRefused (each failure logged; a
// refused word also on standard error).
int RunMailerCommand(const std::string& command_line, const TemplateVariable* variables,
                     std::string_view text);
// Runs `arguments` (the first is the program's path). The same results.
int RunMailer(std::string_view text, const std::vector<std::string>& arguments);
