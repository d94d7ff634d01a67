#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "bot/promotion_positions.h"
#include "data/outcome.h"
#include "state/window_state.h"
#include "state/word_list.h"

namespace kestrin::app {

// Values given on the command line for controls of the window ("--set
// CONTROL=VALUE"), laid over the restored settings:
// - edit boxes and labels take the text, a bare LF becoming CRLF;
// - check boxes take "1" or "0"; a radio button set to 1 clears the others;
// - combo boxes take an item's text; the position boxes (pidCombo,
//   groupPidCombo, queryPidCombo) are only filled by the position refresh,
//   so their choice is made after each refresh (ApplyPositions);
// - timers take a period in milliseconds.
// Other controls (lists, buttons, pictures, browsers) cannot be set.
class ControlOverrides final : public bot::PositionChoice {
public:
    struct Entry {
        std::string control;
        std::string value;
    };

    // Checks one "CONTROL=VALUE" against the controls of `state` and keeps
    // it; Refused, with the reason, for an unknown control or a value it
    // cannot take.
    Outcome Add(std::string_view argument, const state::WindowState& state);
    const std::vector<Entry>& Entries() const { return entries_; }
    bool Empty() const { return entries_.empty(); }

    // Sets every control but the position boxes; buyKeywordsEdit and
    // randomEmojiEdit rebuild their word lists.
    void ApplyControls(state::WindowState& state, state::WordList& purchaseWords, state::WordList& emojiWords) const;
    // Selects the named position in each position box given; the problems
    // (a name the refresh did not list) are returned, one text each.
    std::vector<std::string> ApplyPositions(state::WindowState& state) const override;

    static bool IsPositionBox(std::string_view control);

private:
    std::vector<Entry> entries_;
};

}  // namespace kestrin::app
