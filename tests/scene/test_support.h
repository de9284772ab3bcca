// Shared fixture pieces for the scene engine's tests: a private working
// directory with a "data" folder the loaders read from, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "image/texture_cache.h"
#include "scene/material.h"
#include "scene_writers/scene_writers.h"

// Changes into a fresh temporary directory for the test's lifetime; files
// written with put() land in its "data" folder, where data_load finds them.
class DataDir {
public:
    DataDir()
    {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/sk_scene_test_XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::current_path(root_);
        std::filesystem::create_directories("data");
    }
    ~DataDir()
    {
        std::filesystem::current_path(previous_);
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    void put(const std::string& name, const Bytes& bytes) const { ASSERT_TRUE(write_file("data/" + name, bytes)); }
    std::string root() const { return root_.string(); }

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

// Empties the module caches the scene engine fills.
inline void reset_caches()
{
    materials_free();
    texture_release_all();
}

inline Bytes cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}
