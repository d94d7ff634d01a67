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
    void Set(const std::string& name, std::function<void()> handler) { handlers_[name] = std::move(handler); }
    bool Has(const std::string& name) const { return handlers_.count(name) != 0; }
    // false when nothing is registered under the name.
    bool Run(const std::string& name) const {
        auto it = handlers_.find(name);
        if (it == handlers_.end() || !it->second) return false;
        it->second();
        return true;
    }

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
};

}  // namespace kestrin::state
