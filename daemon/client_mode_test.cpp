#include "daemon/client_mode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AbsoluteObjectsTextTest, RelativeNamesTakeTheWorkingFolder) {
  struct Case {
    const char* name;
    const char* objects;
    const char* folder = "/home/u";
    bool want_ok = true;
    const char* want;
  };
  const Case cases[] = {
      {.name = "relative name", .objects = "files;", .want = "/home/u/files;"},
      {.name = "absolute name kept", .objects = "/etc/x;", .want = "/etc/x;"},
      {.name = "all local disks kept", .objects = "*;", .want = "*;"},
      {.name = "dot is the folder", .objects = ".;", .want = "/home/u;"},
      {.name = "leading ./ goes", .objects = "./a.com;.//b;", .want = "/home/u/a.com;/home/u/b;"},
      {.name = "parent kept", .objects = "../x;", .want = "/home/u/../x;"},
      {.name = "folder with its slash", .objects = "a;", .folder = "/home/u/", .want = "/home/u/a;"},
      {.name = "root folder", .objects = "a;.;", .folder = "/", .want = "/a;/;"},
      {.name = "colon parts each", .objects = "a:/b:c;", .want = "/home/u/a:/b:/home/u/c;"},
      {.name = "separators kept", .objects = ";a;;b", .want = ";/home/u/a;;/home/u/b"},
      {.name = "nothing", .objects = "", .want = ""},
      {.name = "no folder, absolute only", .objects = "/x;", .folder = "", .want = "/x;"},
      {.name = "no folder, relative", .objects = "x;", .folder = "", .want_ok = false,
       .want = "unchanged"},
      {.name = "relative folder", .objects = "x;", .folder = "home", .want_ok = false,
       .want = "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = "unchanged";
    EXPECT_EQ(AbsoluteObjectsText(c.objects, c.folder, &got), c.want_ok);
    EXPECT_EQ(got, c.want) << "objects " << c.objects << " in " << c.folder;
  }
}

}  // namespace
