#include "app/control_overrides.h"


namespace kestrin::app {

namespace {

using state::ControlKind;

Outcome Refused(std::string why) { return Outcome::Failure(FailureKind::Refused, std::move(why)); }

std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

int ItemIndex(const state::ComboField& combo, std::string_view text) {
    const auto items = combo.Items();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].text == text) return static_cast<int>(i);
    return -1;
}

bool IsWholeNumber(std::string_view text) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool ControlOverrides::IsPositionBox(std::string_view control) {
    return control == "pidCombo" || control == "groupPidCombo" || control == "queryPidCombo";
}

Outcome ControlOverrides::Add(std::string_view argument, const state::WindowState& state) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return Refused("--set wants CONTROL=VALUE: " + std::string(argument));
    Entry entry{std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
    const state::Control* control = state.Find(entry.control);
    if (!control) return Refused("no control named " + entry.control);
    switch (control->Kind()) {
    case ControlKind::Edit:
    case ControlKind::MultiLineEdit:
    case ControlKind::ReadOnlyMultiLineEdit:
    case ControlKind::Label:
    case ControlKind::StatusBar:
        if (!dynamic_cast<const state::TextField*>(control)) break;
        entry.value = WithCrLf(entry.value);
        entries_.push_back(std::move(entry));
        return Outcome::Success();
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        if (entry.value != "1" && entry.value != "0") return Refused(entry.control + " takes 1 or 0");
        entries_.push_back(std::move(entry));
        return Outcome::Success();
    case ControlKind::ComboBox:
        if (!IsPositionBox(entry.control) &&
            ItemIndex(static_cast<const state::ComboField&>(*control), entry.value) < 0)
            return Refused(entry.control + " has no item " + entry.value);
        entries_.push_back(std::move(entry));
        return Outcome::Success();
    case ControlKind::Timer:
        if (!IsWholeNumber(entry.value)) return Refused(entry.control + " takes a period in milliseconds");
        entries_.push_back(std::move(entry));
        return Outcome::Success();
    default:
        break;
    }
    return Refused(entry.control + " cannot be set");
}

void ControlOverrides::ApplyControls(state::WindowState& state, state::WordList& purchaseWords,
                                     state::WordList& emojiWords) const {
    for (const Entry& entry : entries_) {
        state::Control* control = state.Find(entry.control);
        if (auto* text = dynamic_cast<state::TextField*>(control)) {
            text->SetText(entry.value);
            if (text == &state.buyKeywordsEdit) purchaseWords.Replace(state::SplitWords(entry.value));
            if (text == &state.randomEmojiEdit) emojiWords.Replace(state::SplitWords(entry.value));
        } else if (auto* check = dynamic_cast<state::CheckField*>(control)) {
            const bool on = entry.value == "1";
            // The window has one group of radio buttons (the posting mode).
            if (on && check->Kind() == ControlKind::RadioButton)
                for (state::Control* other : state.Controls())
                    if (other != check && other->Kind() == ControlKind::RadioButton)
                        static_cast<state::CheckField*>(other)->SetChecked(false);
            check->SetChecked(on);
        } else if (auto* combo = dynamic_cast<state::ComboField*>(control)) {
            if (!IsPositionBox(entry.control)) combo->Select(ItemIndex(*combo, entry.value));
        } else if (auto* timer = dynamic_cast<state::TimerField*>(control)) {
            timer->SetPeriodMs(std::stoi(entry.value));
        }
    }
}

std::vector<std::string> ControlOverrides::ApplyPositions(state::WindowState& state) const {
    std::vector<std::string> problems;
    for (const Entry& entry : entries_) {
        if (!IsPositionBox(entry.control)) continue;
        auto* combo = dynamic_cast<state::ComboField*>(state.Find(entry.control));
        const int index = combo ? ItemIndex(*combo, entry.value) : -1;
        if (index < 0) {
            problems.push_back(entry.control + ": no promotion position named " + entry.value);
            continue;
        }
        combo->Select(index);
    }
    return problems;
}

}  // namespace kestrin::app
