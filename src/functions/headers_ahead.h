// Headers of many messages read ahead on a helper thread (see
// work_ahead.h), for ZuListFields: each file opened where the listing last
// found it, as a regular file, and its header read for the asked names.
#pragma once

#include <string>
#include <vector>

#include "fileio/regular_file.h"
#include "functions/header_fields.h"

namespace zu {

class HeaderJob {
public:
    // The values of the distinct names (see FieldNames::distinct).
    using Value = std::vector<std::string>;

    explicit HeaderJob(const FieldNames& names) : names_(&names), fields_(names) {}

    void prepare(Value& values) const { values.resize(names_->distinct()); }
    // False when the file cannot be opened as a regular file or read up to
    // its fields, or memory ran out.
    [[nodiscard]] bool run(const fileio::FileAt& file, Value& values) noexcept;

private:
    const FieldNames* names_;
    HeaderReader reader_;
    HeaderFields fields_;
};

}  // namespace zu
