/*
 * Loads the filter's settings from an ini file and answers later questions from them. LoadConfig
 * comes first: it fills the fields, sets defaults and keeps the parsed file, from which
 * SelectGroup, LoadTemplate and the mailer functions then read. SelectGroup lays the keys of
 * matching groups over the fields in place. Values that were too long or cut are gathered by name
 * in two lists, one for the run as a whole and one tied to notices, which RefusedNoticeKeys turns
 * into text.
 */
#include "keeper/filter_settings.h"

#include <regex.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>

#include "keeper/filter_log.h"

namespace {

// How a value longer than its field, or than the line the reader takes whole, is told.
const std::string kSettingField = " (at most " + std::to_string(kMaxSettingLength) + " characters)";
constexpr const char* kLineField = " (a line of at most 199 characters)";

char FirstLetter(const std::string& value, char fallback) {
  return value.empty() ? fallback : value.front();
}

// The group keys present in `section` (a section of the ini file).
void ApplyGroupKeys(const IniSection& section, FilterSettings* s) {
  // A file holding just this section limits the lookups to its own entries, even if another
  // section has the same name. The current value is passed as the fallback, so a key the group
  // leaves out keeps what an earlier group or the default set.
  IniFile one;
  one.sections.push_back(section);
  const std::string& name = section.name;
  s->notifyfrom = GetIniBool(one, name, "notifyfrom", s->notifyfrom);
  s->check = GetIniBool(one, name, "check", s->check);
  s->desinfect = GetIniBool(one, name, "desinfect", s->desinfect);
  s->removeinfectedpart = GetIniBool(one, name, "removeinfectedpart", s->removeinfectedpart);
  s->attachinfected = GetIniBool(one, name, "attachinfected", s->attachinfected);
  if (const IniEntry* e = FindIniEntry(one, name, "attachtezanswer")) {
    // The field changes only if the key is present; a key with an empty value sets it to NUL.
    s->attachtezanswer = FirstLetter(e->value.substr(0, kMaxSettingLength), '\0');
  }
  if (const IniEntry* e = FindIniEntry(one, name, "infectedaction")) {
    s->infectedaction = FirstLetter(e->value.substr(0, kMaxSettingLength), '\0');
  }
  if (const IniEntry* e = FindIniEntry(one, name, "infectednotify")) {
    // The value a later group sets replaces an earlier one, too long or not.
    std::erase_if(s->overlong_notice, [](const FilterSettings::NoticeKey& k) {
      // The search text must fit the name built below, such as "[group:sales] infectednotify (at
      // most ...". The blank after the key comes from the start of kSettingField, so a change
      // there must be made here too.
      return k.key.find("] infectednotify ") != std::string::npos;
    });
    if (e->value.size() > kMaxSettingLength || e->cut) {
      s->overlong_notice.push_back(
          {"[" + name + "] infectednotify" + kSettingField, "msg_admin_notify"});
    }
    s->infectednotify = e->value.substr(0, kMaxSettingLength);
  }
}

// Several from lines are alternatives, and so are several to lines, but both kinds must match if
// both are present. A kind that is absent accepts every address, so a group with neither takes all
// mail. A pattern that does not compile still counts as present: a group with only that from line
// is not chosen.
bool MatchGroup(const IniSection& section, const std::string& sender,
                const std::string& recipient) {
  bool has_from = false, from_matches = false, has_to = false, to_matches = false;
  for (const IniEntry& e : section.entries) {
    if (e.key == "from") {
      has_from = true;
      from_matches = from_matches || PatternMatches(e.value, sender);
    } else if (e.key == "to") {
      has_to = true;
      to_matches = to_matches || PatternMatches(e.value, recipient);
    }
  }
  return (!has_from || from_matches) && (!has_to || to_matches);
}

// A value taken whole: the entry's, or `fallback`; one longer than its field is named in
// `s->overlong`.
std::string WholeSetting(const char* section, const char* key, const char* fallback,
                         FilterSettings* s, const char* notice = nullptr) {
  const IniEntry* entry = FindIniEntry(s->ini, section, key);
  if (entry != nullptr && (entry->value.size() > kMaxSettingLength || entry->cut)) {
    std::string named = std::string("[") + section + "] " + key + kSettingField;
    // An empty `notice` is not a null one: it puts the key on the notice list, where it counts for
    // every notice, while null puts it on the list for the whole run.
    if (notice != nullptr) {
      s->overlong_notice.push_back({std::move(named), notice});
    } else {
      s->overlong.push_back(std::move(named));
    }
  }
  // The value is returned even when it was listed, limited to kMaxSettingLength, so the caller has
  // to look at the lists to learn that it is incomplete.
  return GetIniString(s->ini, section, key, fallback, kMaxSettingLength);
}

}  // namespace

std::string LocalHostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name) != 0 || name[0] == '\0') return "localhost";
  // gethostname need not end a shortened name with a NUL, so one is set in the last byte.
  name[HOST_NAME_MAX] = '\0';
  return name;
}

// Returns 0 if the file cannot be loaded, before any other field is touched, and 1 otherwise, even
// when values were too long; those show only in the two lists.
int LoadConfig(const char* path, FilterSettings* s) {
  if (!LoadIniFile(path, &s->ini)) return 0;
  const IniFile& ini = s->ini;
  // Emptied here so that loading again does not keep complaints about the earlier file. Whatever
  // adds to the lists from outside must therefore run after this function.
  s->overlong.clear();
  s->overlong_notice.clear();
  s->tezdaemonname = WholeSetting("tezdaemon", "tezdaemonname", "tezdaemon", s);
  s->connect = FirstLetter(GetIniString(ini, "link", "connect", "f", kMaxSettingLength), '\0');
  s->temp_path = WholeSetting("link", "temppath", "/tmp", s);
  s->socket_path = WholeSetting("link", "socketfile", "/var/run/TezCtl", s);
  s->server = WholeSetting("link", "server", "127.0.0.1", s);
  s->port = GetIniInt(ini, "link", "port", 1055);
  s->connect_timeout = static_cast<int>(GetIniInt(ini, "link", "connecttimeout", 30));
  s->read_timeout = static_cast<int>(GetIniInt(ini, "link", "readtimeout", 300));
  s->check_timeout = static_cast<int>(GetIniInt(ini, "link", "checktimeout", 600));
  // Zero or a negative number counts as not set and gives the default again, here and for the
  // other timeouts and the two limits below.
  if (s->check_timeout <= 0) s->check_timeout = 600;
  s->notice_key_path = WholeSetting("tezdaemon", "noticekey", kDefaultNoticeKey, s, "");
  if (s->connect_timeout <= 0) s->connect_timeout = 30;
  if (s->read_timeout <= 0) s->read_timeout = 300;
  s->max_depth = static_cast<int>(GetIniInt(ini, "link", "maxdepth", 64));
  s->max_parts = static_cast<int>(GetIniInt(ini, "link", "maxparts", 2500));
  if (s->max_depth <= 0) s->max_depth = 64;
  if (s->max_parts <= 0) s->max_parts = 2500;
  s->usesyslog = GetIniBool(ini, "log", "usesyslog", 1);
  s->logonlyinfected = GetIniBool(ini, "log", "logonlyinfected", 1);
  s->log_pattern = WholeSetting("log", "logfile", "./tezkeeper.log", s);
  // A template's file is a path too: one cut with its line names another file.
  for (const char* section : {"msg_admin_notify", "msg_recipient_notify", "msg_sender_notify"}) {
    const IniEntry* file = FindIniEntry(ini, section, "file");
    // Only a cut line is listed, not a long value, since LoadTemplate reads this key with its own
    // limit. The section name serves as the notice, so a bad path holds back that notice alone.
    if (file != nullptr && file->cut) {
      s->overlong_notice.push_back({std::string("[") + section + "] file" + kLineField, section});
    }
  }
  s->group_name = "DEFAULT";
  // Stands unless SelectGroup finds a group with its own infectednotify.
  s->infectednotify = "postmaster@" + LocalHostName();
  return 1;
}

std::string RefusedNoticeKeys(const FilterSettings& settings, std::string_view notice) {
  std::string keys;
  for (const FilterSettings::NoticeKey& k : settings.overlong_notice) {
    // An entry with an empty notice is listed for each notice asked about. With "A" tied to none
    // and "B" tied to msg_sender_notify, asking for msg_admin_notify gives "A", and asking for
    // msg_sender_notify gives "A, B".
    if (!k.notice.empty() && k.notice != notice) continue;
    if (!keys.empty()) keys += ", ";
    keys += k.key;
  }
  return keys;
}

bool PatternMatches(const std::string& pattern, const std::string& address) {
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_ICASE | REG_NOSUB) != 0) return false;
  const bool found = regexec(&compiled, address.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// DEFAULT is applied in a pass of its own, so it lies beneath the named groups wherever it stands
// in the file. The named groups follow in file order and all that match are applied: if two set
// `check`, the later one wins, and group_name ends as the last match.
void SelectGroup(const std::string& sender, const std::string& recipient, FilterSettings* s) {
  for (const IniSection& section : s->ini.sections) {
    if (section.name == "group:DEFAULT") ApplyGroupKeys(section, s);
  }
  for (const IniSection& section : s->ini.sections) {
    const std::size_t colon = section.name.find(':');
    // Everything before the first colon must be exactly "group": "group:sales" gives "sales",
    // while "mygroup:sales" is passed over.
    if (colon == std::string::npos || section.name.compare(0, colon, "group") != 0) continue;
    const std::string group = section.name.substr(colon + 1);
    if (group.empty() || group == "DEFAULT") continue;
    // A pattern cut with its line would choose other mail than the one meant: the run goes no
    // further, the line named.
    bool cut = false;
    // Looked at before matching, so a cut pattern is reported whoever the mail is from. The loop
    // does not stop at the first one, and each cut line gets named.
    for (const IniEntry& e : section.entries) {
      if ((e.key == "from" || e.key == "to") && e.cut) {
        s->overlong.push_back("[" + section.name + "] " + e.key + kLineField);
        cut = true;
      }
    }
    if (cut) continue;
    if (!MatchGroup(section, sender, recipient)) continue;
    ApplyGroupKeys(section, s);
    s->group_name = group;
  }
}

void LoadTemplate(const FilterSettings& s, const char* section, NoticeTemplate* out) {
  const IniFile& ini = s.ini;
  *out = NoticeTemplate{};
  (void)AppendView(&out->subject,
                   GetIniString(ini, section, "subject", "(no subject)", kMaxTemplateValueLength));
  (void)AppendView(&out->content_type, GetIniString(ini, section, "content-type", "text/plain",
                                                    kMaxTemplateValueLength));
  (void)AppendView(&out->charset,
                   GetIniString(ini, section, "charset", "", kMaxTemplateValueLength));
  // A named file takes the place of the `line` entries. If it cannot be opened the text stays
  // empty and those entries are not used instead, though subject, type and charset are already
  // set.
  const std::string file = GetIniString(ini, section, "file", "", kMaxTemplateValueLength);
  if (!file.empty()) {
    // The e opens the file close-on-exec, so a program started meanwhile does not inherit it.
    std::FILE* stream = std::fopen(file.c_str(), "re");
    if (stream == nullptr) {
      LogError("Cannot open file : %s", EscapeLogValue(file).c_str());
      return;
    }
    // A read that fails part way leaves an empty text, not half a notice.
    if (!ReadStreamToBuffer(stream, &out->text)) out->text = TextBuffer();
    std::fclose(stream);
    return;
  }
  ForEachIniValue(ini, section, "line", [out](const std::string& value) {
    (void)AppendView(&out->text, std::string_view(value).substr(0, kMaxTemplateValueLength));
    (void)AppendChar(&out->text, '\n');
  });
}

// LoadConfig does not look at mailer entries, so the one in use is checked here by its id. It has
// to come after LoadConfig, which empties the list.
void NoteCutMailer(const char* id, FilterSettings* s) {
  const IniEntry* entry = FindIniEntry(s->ini, "mailer", id);
  if (entry != nullptr && entry->cut) {
    s->overlong.push_back(std::string("[mailer] ") + id + kLineField);
  }
}

bool MailerCommandLine(const FilterSettings& s, const char* id, std::string* line) {
  const IniEntry* entry = FindIniEntry(s.ini, "mailer", id);
  // A missing entry leaves `*line` as it was. One with an empty value returns true and gives an
  // empty line, so the caller must tell the two apart.
  if (entry == nullptr) return false;
  *line = entry->value.substr(0, kMaxMailerLineLength);
  return true;
}
