// Published<T>: one published field of AppModel. set() stores the value and reports the
// assignment to the model's ChangeNotifier, also when the value is equal to the old one.
// Main executor only, like the model.
#pragma once

#include "app/model/ChangeNotifier.h"

#include <utility>

namespace vantorel {

template <class T>
class Published {
public:
    Published(ChangeNotifier& notifier, ModelField field, T initial)
        : notifier_(notifier), field_(field), value_(std::move(initial)) {}

    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const noexcept { return value_; }
    void set(T value) {
        value_ = std::move(value);
        notifier_.changed(field_);
    }

private:
    ChangeNotifier& notifier_;
    const ModelField field_;
    T value_;
};

}  // namespace vantorel
