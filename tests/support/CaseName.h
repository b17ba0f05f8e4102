// Names each case of a value-parameterised test by its parameter's `name` member, so that the rows
// of a table read as words in the test names.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& info) const {
        return std::string(info.param.name);
    }
};
