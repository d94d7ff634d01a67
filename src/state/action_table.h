#pragma once
#include <functional>
#include <map>
#include <string>

namespace kestrin::state {

// What a button, menu item or link does, by the control's name. The window
// runs the entry of whatever was clicked; features register their handlers
// here without touching the window. List events are named after the list:
// "<list>.currentRowChanged" and, indexed by column, "<list>.headerClicked";
// a timer's tick runs the timer's name.
class ActionTable {
public:
    using MissingReport = std::function<void(const std::string& name)>;

    void Set(const std::string& name, std::function<void()> handler) { handlers_[name] = std::move(handler); }
    bool Has(const std::string& name) const {
        auto it = handlers_.find(name);
        return it != handlers_.end() && it->second;
    }
    // The action of a button, link, menu item or timer, which always has one:
    // false, and the name told to the missing report, when nothing is registered.
    bool Run(const std::string& name) const {
        if (RunIfAny(name)) return true;
        if (missing_) missing_(name);
        return false;
    }
    // For events most controls leave alone (a check box's click, a row change).
    bool RunIfAny(const std::string& name) const {
        auto it = handlers_.find(name);
        if (it == handlers_.end() || !it->second) return false;
        it->second();
        return true;
    }
    // Set while nothing runs yet (at start-up).
    void SetMissingReport(MissingReport report) { missing_ = std::move(report); }

    // Events that carry an index, such as a clicked list header's column.
    void SetIndexed(const std::string& name, std::function<void(int)> handler) {
        indexed_[name] = std::move(handler);
    }
    bool RunIndexed(const std::string& name, int index) const {
        auto it = indexed_.find(name);
        if (it == indexed_.end() || !it->second) return false;
        it->second(index);
        return true;
    }

private:
    std::map<std::string, std::function<void()>> handlers_;
    std::map<std::string, std::function<void(int)>> indexed_;
    MissingReport missing_;
};

}  // namespace kestrin::state
