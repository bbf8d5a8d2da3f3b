// An interpreter argument array built from test values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rexx/arguments.h"

namespace unit {

// std::nullopt stands for an argument left out inside the list, which the
// interpreter passes without text.
class ArgumentArray {
public:
    explicit ArgumentArray(std::vector<std::optional<std::string>> values)
        : values_(std::move(values)) {
        for (auto& value : values_) {
            RXSTRING argument{};
            if (value) {
                argument.strptr = value->data();
                argument.strlength = static_cast<ULONG>(value->size());
            }
            array_.push_back(argument);
        }
    }
    ArgumentArray(const ArgumentArray&) = delete;
    ArgumentArray& operator=(const ArgumentArray&) = delete;

    // What the interpreter hands an entry point.
    [[nodiscard]] ULONG argc() const { return static_cast<ULONG>(array_.size()); }
    [[nodiscard]] PRXSTRING argv() { return array_.data(); }

    [[nodiscard]] zu::Arguments arguments() const {
        return zu::Arguments(static_cast<ULONG>(array_.size()), array_.data());
    }

private:
    std::vector<std::optional<std::string>> values_;
    std::vector<RXSTRING> array_;
};

}  // namespace unit
