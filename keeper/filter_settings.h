// The mail filter's settings: tezkeeper.ini's [tezdaemon], [link], [log] and [mailer] sections,
// the group chosen for a message by sender and recipient patterns, and the notice templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keeper/keeper_ini.h"
#include "textsub/text_buffer.h"

constexpr const char* kDefaultKeeperConfig = "/opt/TEZ/tezkeeper/tezkeeper.ini";
constexpr const char* kDefaultNoticeKey = "/opt/TEZ/tezkeeper/notice.key";
constexpr const char* kNoticeMailerId = "sendmail";
constexpr std::size_t kMaxSettingLength = 99;
constexpr std::size_t kMaxTemplateValueLength = 199;
constexpr std::size_t kMaxMailerLineLength = 4124;

struct FilterSettings {
  IniFile ini;
  std::string tezdaemonname = "tezdaemon";
  char connect = 'f';
  std::string temp_path = "/tmp";
  std::string socket_path = "/var/run/TezCtl";
  std::string server = "127.0.0.1";
  long port = 1055;
  int connect_timeout = 30;  // seconds
  int read_timeout = 300;    // seconds
  int check_timeout = 600;   // seconds for the whole check of a message
  // The filter's own key for recognising its notices: made (0600) at the first run that needs it.
  std::string notice_key_path = kDefaultNoticeKey;
  // How deep and how many MIME parts a message may hold to be checked whole; past either it is
  // handled as infected.
  int max_depth = 64;
  int max_parts = 2500;
  int usesyslog = 1;
  int logonlyinfected = 1;
  std::string log_pattern = "./tezkeeper.log";
  // The group.
  std::string group_name = "DEFAULT";
  int notifyfrom = 1;
  int check = 1;
  int desinfect = 1;
  int removeinfectedpart = 0;
  int attachinfected = 1;
  char attachtezanswer = 't';
  char infectedaction = 'n';
  std::string infectednotify;  // default: postmaster@<host name>
  // Every value taken whole that is longer than its field or its line, as "[section] key (its
  // field)" in the order read: cut, it would name another file, folder, address or program, so
  // the run goes no further.
  std::vector<std::string> overlong;
  // The same for the keys only notices need (infectednotify, noticekey, a template's file): the
  // mail is handled as it would be, the notice that needs the key is not sent. `notice` is the
  // template of that notice ("" for every notice).
  struct NoticeKey {
    std::string key;
    std::string notice;
    bool operator==(const NoticeKey&) const = default;
  };
  std::vector<NoticeKey> overlong_notice;
};

// The keys of `settings.overlong_notice` that keep the notice of template `notice` from being
// sent ("" when none).
std::string RefusedNoticeKeys(const FilterSettings& settings, std::string_view notice);

// The name of this host ("localhost" when it has none).
std::string LocalHostName();

// Reads the file at `path` and takes the [tezdaemon], [link] and [log] settings (a value longer
// than its field is named in `overlong`). Returns 1, or 0 (errno set) when the file cannot be
// opened or read.
[[nodiscard]] int LoadConfig(const char* path, FilterSettings* settings);
// The group keys from "group:DEFAULT", then those of every matching "group:<name>" section in
// file order (the last matching group that sets a key wins; its name becomes the group name). An
// infectednotify longer than its field is named in `overlong_notice`; a "from" or "to" line of a
// group longer than the reader's line, in `overlong`.
void SelectGroup(const std::string& sender, const std::string& recipient, FilterSettings* settings);
// True when `address` holds a match of the POSIX basic expression `pattern`, case ignored (a
// pattern that does not compile never matches).
bool PatternMatches(const std::string& pattern, const std::string& address);

struct NoticeTemplate {
  TextBuffer subject;
  TextBuffer content_type;
  TextBuffer charset;
  TextBuffer text;
};
// The template of `section`: subject, content-type, charset, and the text from `file` (whole) or
// the `line` entries (each with a line feed).
void LoadTemplate(const FilterSettings& settings, const char* section, NoticeTemplate* out);

// Names the mailer `id` in `overlong` when its command line was longer than the reader's line.
void NoteCutMailer(const char* id, FilterSettings* settings);
// The command line of the mailer `id`; false when the [mailer] section has no such key.
bool MailerCommandLine(const FilterSettings& settings, const char* id, std::string* line);
