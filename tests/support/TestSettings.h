#ifndef TEST_SETTINGS_H
#define TEST_SETTINGS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Keys to change in a settings file; std::nullopt removes the key.
using SettingsOverrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Applies the overrides in order: a key's lines are replaced by 'key = value' (or removed), and a key
// that has no line yet is appended.
std::string applySettingsOverrides(const std::string& text, const SettingsOverrides& overrides);

// The text of the repository's default settings file (server/Settings/ServerSettingsDefault.cfg).
std::string shippedDefaultSettings();

// The whole file; empty when it cannot be read.
std::string readWholeFile(const std::string& path);
// The lines of a text, without their line feeds.
std::vector<std::string> splitLines(const std::string& text);

#endif
