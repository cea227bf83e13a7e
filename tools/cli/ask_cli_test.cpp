#include <cstdlib>

#include "app/settings.h"
#include "app/testing/fake_messages_api.h"
#include "tools/cli/cli_fixture.h"
#include "tools/cli/commands.h"

namespace orvel::cli {
namespace {

using ::testing::HasSubstr;

class AskCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ensureQtApplication();
    api_ = std::make_unique<app::testing::FakeApi>();
    app::Settings().setAiBaseURL(api_->baseURL());
    // The key from the environment keeps the test away from the keychain.
    setenv("ORVEL_AI_KEY", "sk-cli-test", 1);
  }
  void TearDown() override {
    unsetenv("ORVEL_AI_KEY");
    app::Settings().remove(app::keys::kAiBaseURL);
  }

  std::unique_ptr<app::testing::FakeApi> api_;
};

TEST_F(AskCliTest, PrintsTheQueryAndTheTracksItFound) {
  api_->replyText("```sql\nSELECT id FROM tracks WHERE path LIKE '%.mp3' ORDER BY title;\n```");
  const Result r = orvel({"ask", "mp3", "files", "by", "title"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("query: SELECT id FROM tracks WHERE path LIKE '%.mp3' ORDER BY title\n"));
  EXPECT_LT(r.out.find("Never Grow Old"), r.out.find("XTC"));
  EXPECT_EQ(r.out.find("Shades of Jae"), std::string::npos);
  EXPECT_EQ(json::parse(api_->body)["messages"][0]["content"], "mp3 files by title");
  EXPECT_EQ(api_->headers["x-api-key"], "sk-cli-test");

  const json j = orvelJson({"ask", "mp3 files by title"});
  EXPECT_EQ(j["query"], "SELECT id FROM tracks WHERE path LIKE '%.mp3' ORDER BY title");
  EXPECT_EQ(j["ids"], json({a_, c_}));
}

TEST_F(AskCliTest, FailsWithTheReasonAndChangesNothing) {
  api_->replyText("DELETE FROM tracks");
  Result r = orvel({"ask", "delete everything"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("not a plain SELECT"));
  EXPECT_EQ(orvelJson({"ls"}).size(), 3u);

  api_->status = 529;
  api_->reply = R"({"error":{"message":"overloaded"}})";
  r = orvel({"ask", "anything"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "orvel: overloaded\n");

  r = orvel({"config", "ai-key", "sk-on-the-command-line"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("standard input"));
}

// Tags, the model's query and a server's words may hold terminal escape
// sequences; none reaches the terminal raw, and a password in the service's
// address is never printed.
TEST_F(AskCliTest, NothingFromOutsideIsPrintedRawAndNoPasswordIsShown) {
  ASSERT_EQ(orvel({"set", "title", "Evil\x1b]0;owned\x07\x1b[2J", std::to_string(b_)}).code, 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"ls"}, {"show", std::to_string(b_)}}) {
    const Result r = orvel(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Evil\\x1B]0;owned\\x07\\x1B[2J")) << args[0];
  }
  api_->replyText("SELECT id FROM tracks WHERE title <> '\x1b[31mred'");
  Result r = orvel({"ask", "not red"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  api_->status = 500;
  api_->reply = R"({"error":{"message":"bad \u001b[2J day"}})";
  r = orvel({"ask", "anything"});
  EXPECT_EQ(r.err, "orvel: bad \\x1B[2J day\n");

  ASSERT_EQ(orvel({"config", "aiBaseURL", "https://dj:hunter2@ai.example.net"}).code, 0);
  const Result shown = orvel({"config", "aiBaseURL"});
  EXPECT_THAT(shown.out, HasSubstr("https://***@ai.example.net"));
  EXPECT_EQ((shown.out + orvel({"config"}).out).find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace orvel::cli
