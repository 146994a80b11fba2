// SPDX-License-Identifier: MIT
// mailnight/noted_for_tests.h -- noted message files made up for the unit tests.
#pragma once

#include <string>
#include <vector>

#include "mailnight/night.h"

namespace {

night::NotedFile regular(const std::string& name) {
    night::NotedFile file{name, {}, 0, 0};
    file.identity.kind = host::file_kind::regular;
    return file;
}

std::vector<std::string> names(const std::vector<night::NotedFile>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.name);
    return out;
}

}  // namespace
