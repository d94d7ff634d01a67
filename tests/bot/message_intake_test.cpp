/*
 * Checks how MessageIntake filters incoming messages and hands them to a handler on other threads.
 * Repeated ids and echoes of the bot's own sends are dropped; the rest run one after another
 * within a chat and side by side across chats. The handlers write to a shared log, which a test
 * reads only after Drain, a promise or OnSessionLost has told it that the work is over.
 */
#include "bot/message_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>

#include "dispatcher_fakes.h"

namespace kestrin::bot {
namespace {

using testing::CallLog;
using Lines = std::vector<std::string>;

wechat::WxMessage Message(std::string id, std::string from, std::string content, int fromOther = 1) {
    wechat::WxMessage message;
    message.msgId = std::move(id);
    message.fromUserName = std::move(from);
    message.content = std::move(content);
    message.isFromOther = fromOther;
    return message;
}

TEST(MessageIntake, RepeatsAndOwnEchoesAreDroppedOtherDevicesKept) {
    CallLog log;
    MessageIntake intake([&log](wechat::WxMessage m, std::stop_token) { log.Add(m.msgId); },
                         [](const std::string& id, std::stop_token) { return id.rfind("sent", 0) == 0; });
    intake.OnMessage(Message("1", "@a", "x"));
    intake.OnMessage(Message("1", "@a", "x"));            // synced again
    intake.OnMessage(Message("sent1", "@me", "reply", 0));  // echo of the bot's own send
    intake.OnMessage(Message("2", "@me", "typed on the phone", 0));
    intake.OnMessage(Message("sent2", "@b", "from someone else"));
    intake.Drain();
    Lines handled = log.Lines();  // chats run side by side: any order across them
    std::sort(handled.begin(), handled.end());
    EXPECT_EQ(handled, (Lines{"1", "2", "sent2"}));
}

TEST(SeenMessageIds, ForgetsTheOldestBeyondItsCapacity) {
    SeenMessageIds seen(2);
    EXPECT_TRUE(seen.FirstSight("a"));
    EXPECT_TRUE(seen.FirstSight("b"));
    // A repeat does not renew an id's place: "a" stays the oldest and is the one that "c" pushes
    // out of the two places.
    EXPECT_FALSE(seen.FirstSight("a"));
    EXPECT_TRUE(seen.FirstSight("c"));
    EXPECT_TRUE(seen.FirstSight("a"));  // "a" was pushed out by "c"
    // An empty id is not remembered, so messages without an id are not taken for repeats of each
    // other.
    EXPECT_TRUE(seen.FirstSight(""));
    EXPECT_TRUE(seen.FirstSight(""));
}

// A handler for chat "@slow" that waits until released (or stopped).
struct Gate {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool open = false;
    // A promise can be set only once, so one Gate serves a single Wait; a second would throw.
    std::promise<void> entered;

    void Wait(std::stop_token stop) {
        entered.set_value();
        std::unique_lock lock(mutex);
        // Returns when the gate opens or a stop is requested, so a lost session can end a handler
        // that nobody releases.
        cv.wait(lock, stop, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(MessageIntake, ASlowChatHoldsOnlyItselfAndKeepsItsOrder) {
    CallLog log;
    Gate gate;
    std::promise<void> otherDone;
    // Declared after the log, gate and promise its handler uses, so it is destroyed before them.
    MessageIntake intake(
            [&](wechat::WxMessage m, std::stop_token stop) {
                if (m.content == "slow") gate.Wait(stop);
                log.Add(m.fromUserName + ":" + m.content);
                if (m.fromUserName == "@other") otherDone.set_value();
            },
            nullptr);
    intake.OnMessage(Message("1", "@slow", "slow"));
    intake.OnMessage(Message("2", "@slow", "next"));
    intake.OnMessage(Message("3", "@other", "quick"));  // OnMessage returned at once for all three
    gate.entered.get_future().wait();
    // With the slow handler parked and the other chat finished, the log is settled and can hold
    // only the quick line.
    otherDone.get_future().wait();
    EXPECT_EQ(log.Lines(), Lines{"@other:quick"});
    gate.Open();
    intake.Drain();
    EXPECT_EQ(log.Lines(), (Lines{"@other:quick", "@slow:slow", "@slow:next"}));
}

TEST(MessageIntake, SessionLossStopsRunningHandlersAndDropsQueuedOnes) {
    CallLog log;
    Gate gate;
    MessageIntake intake(
            [&](wechat::WxMessage m, std::stop_token stop) {
                if (m.content == "slow") gate.Wait(stop);
                log.Add(m.content + (stop.stop_requested() ? " stopped" : ""));
            },
            nullptr);
    intake.OnMessage(Message("1", "@slow", "slow"));
    intake.OnMessage(Message("2", "@slow", "queued"));
    // The handler must be running before the session is lost; otherwise its message might still be
    // queued and be dropped too.
    gate.entered.get_future().wait();
    intake.OnSessionLost();  // returns only once the running handler has ended
    EXPECT_EQ(log.Lines(), Lines{"slow stopped"});
    // The intake stays usable after a lost session, even for the chat that was stopped.
    intake.OnMessage(Message("3", "@slow", "later"));
    intake.Drain();
    EXPECT_EQ(log.Lines(), (Lines{"slow stopped", "later"}));
}

}  // namespace
}  // namespace kestrin::bot
