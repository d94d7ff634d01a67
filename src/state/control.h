#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin::state {

// What kind of widget shows a control; the GUI picks its widget by it.
enum class ControlKind {
    Edit,
    MultiLineEdit,
    ReadOnlyMultiLineEdit,
    Label,
    CheckBox,
    RadioButton,
    Button,
    Hyperlink,
    ComboBox,
    ListView,
    CheckListView,
    Picture,
    Browser,
    Timer,
    StatusBar,
};

class Control;

// Every control registers itself here, so views and tests can walk them by name.
class ControlRegistry {
public:
    void Add(Control* control) { controls_.push_back(control); }
    const std::vector<Control*>& All() const { return controls_; }
    Control* Find(const std::string& name) const;

private:
    std::vector<Control*> controls_;
};

// The data behind one control. Reads hand out copies; a write that changes
// something notifies the observers after the lock is released, on the
// writer's own thread.
class Control {
public:
    using Observer = std::function<void()>;

    Control(ControlRegistry& registry, std::string name, ControlKind kind);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const std::string& Name() const { return name_; }
    ControlKind Kind() const { return kind_; }

    bool Visible() const;
    void SetVisible(bool visible);
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // Returns a handle for Unsubscribe. Unsubscribe waits for a notification
    // in flight on another thread, so a view can go away safely.
    int Subscribe(Observer observer);
    void Unsubscribe(int handle);

protected:
    // Runs `mutate` under the lock; notifies when it reports a change.
    template <class F>
    bool Change(F&& mutate) {
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            changed = mutate();
        }
        if (changed) Notify();
        return changed;
    }

    mutable std::mutex mutex_;

private:
    void Notify();

    std::string name_;
    ControlKind kind_;
    bool visible_ = true;
    bool enabled_ = true;

    std::recursive_mutex observersMutex_;
    std::vector<std::pair<int, Observer>> observers_;
    int nextHandle_ = 1;
};

}  // namespace kestrin::state
