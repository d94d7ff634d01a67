// The Turing client's body and its reading of answers, and the chat feature
// over a fake of the client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bot/turing_chat.h"
#include "services/turing_client.h"

namespace kestrin::services {
namespace {

TEST(TuringClient, TheBodyKeepsTheServicesOrderAndAnyText) {
    const std::string body = TuringRequestBody("说\"你好\"\\n", "key\"1", 3);
    EXPECT_EQ(body,
              R"({"reqType":0,"perception":{"inputText":{"text":"说\"你好\"\\n"},"inputImage":{"url":"imageUrl"},)"
              R"("selfInfo":{"location":{"city":"北京","province":"北京","street":"信息路"}}},)"
              R"("userInfo":{"apiKey":"key\"1","userId":"123453"}})");
    const auto parsed = nlohmann::json::parse(body);
    EXPECT_EQ(parsed["perception"]["inputText"]["text"], "说\"你好\"\\n");
    EXPECT_EQ(parsed["userInfo"]["apiKey"], "key\"1");
}

TEST(TuringClient, TheIntentCodeChoosesTheAnswer) {
    struct Case {
        std::string body;
        FailureKind kind;
        std::string answer;
        std::string serviceCode;
    };
    const std::string two = R"({"intent":{"code":10018},"results":[{"values":{"url":"http://a.test/x"}},)"
                            R"({"values":{"text":"打开看看"}}]})";
    for (const Case& c :
         {Case{R"({"intent":{"code":10004},"results":[{"values":{"text":"你好"}}]})", FailureKind::None, "你好", ""},
          Case{R"({"intent":{"code":"10008"},"results":[{"values":{"text":"晴"}}]})", FailureKind::None, "晴", ""},
          Case{two, FailureKind::None, "打开看看\r\nhttp://a.test/x", ""},
          Case{R"({"intent":{"code":4003},"results":[{"values":{"text":"请求次数超限制"}}]})", FailureKind::Refused, "",
               "4003"},
          Case{R"({"results":[]})", FailureKind::Refused, "", ""},
          Case{"<html>", FailureKind::BadReply, "", ""},
          Case{"[1]", FailureKind::BadReply, "", ""},
          Case{"", FailureKind::BadReply, "", ""}}) {
        const Result<std::string> answer = ReadTuringAnswer(c.body);
        EXPECT_EQ(answer.outcome.kind, c.kind) << c.body;
        EXPECT_EQ(answer.value, c.answer) << c.body;
        EXPECT_EQ(answer.outcome.serviceCode, c.serviceCode) << c.body;
    }
    EXPECT_EQ(ReadTuringAnswer(R"({"intent":{"code":4003},"results":[{"values":{"text":"请求次数超限制"}}]})")
                      .outcome.Describe(),
              "refused: intent code 4003: 请求次数超限制");
}

class FakeTuring final : public TuringApi {
public:
    Result<std::string> Ask(const std::string& text, const std::string& apiKey, std::stop_token) const override {
        asked.push_back(text + "|" + apiKey);
        return answer;
    }
    Result<std::string> answer;
    mutable std::vector<std::string> asked;
};

TEST(TuringChat, AsksWithTheKeyOfTheMomentAndLogsWhyNoAnswerCame) {
    FakeTuring api;
    std::string key = "k1";
    std::vector<std::string> problems;
    bot::TuringChat chat(api, [&] { return key; }, [&](const std::string& line) { problems.push_back(line); });

    api.answer = {Outcome::Success(), "在的"};
    EXPECT_EQ(chat.TuringReply("在吗", {}), "在的");
    key = "k2";
    api.answer = {Outcome::Failure(FailureKind::Transport, "Connection refused"), {}};
    EXPECT_EQ(chat.TuringReply("在吗", {}), "");
    EXPECT_EQ(api.asked, (std::vector<std::string>{"在吗|k1", "在吗|k2"}));
    EXPECT_EQ(problems, std::vector<std::string>{"图灵机器人没有回答：transport: Connection refused"});
}

}  // namespace
}  // namespace kestrin::services
