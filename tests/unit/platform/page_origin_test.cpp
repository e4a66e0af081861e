// The origin check behind the page bridge and the navigation policy: a call is answered, and a
// page is shown, only for the program's own origin. Everything a foreign or navigated-away page
// could present must read as foreign.
#include "platform/linux/page_origin.h"

#include <gtest/gtest.h>

namespace pb::platform::gtk {
namespace {

TEST(PageOrigin, OnlyTheProgramsOwnOriginIsOwn) {
  for (const char* own :
       {"pressborne://localhost/", "pressborne://localhost/index.html",
        "pressborne://localhost/assets/main.js?v=1#top", "PRESSBORNE://LocalHost/"}) {
    EXPECT_TRUE(is_own_page_origin(own)) << own;
  }
  for (const char* foreign : {
           "",
           "http://localhost/",
           "https://localhost/index.html",
           "http://127.0.0.1:8080/",
           "file:///index.html",
           "about:blank",
           "data:text/html,<script>1</script>",
           "javascript:void(0)",
           "blob:pressborne://localhost/0b7e6f7a",
           "pressborne://other/",
           "pressborne://localhost.example.org/",
           "pressborne://localhost:8080/",
           "pressborne://localhost:0/",
           "pressborne://user@localhost/",
           "pressborne://user:pw@localhost/",
           "pressborne:localhost/index.html",
           "pressborne:///index.html",
           "pressborne-x://localhost/",
           " pressborne://localhost/",
       }) {
    EXPECT_FALSE(is_own_page_origin(foreign)) << foreign;
  }
  EXPECT_FALSE(is_own_page_origin(nullptr));
}

}  // namespace
}  // namespace pb::platform::gtk
