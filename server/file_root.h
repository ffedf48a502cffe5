#pragma once

#include <filesystem>
#include <string_view>

namespace oxel::server {

/// The folder that file requests are confined to. Handheld paths ("c:\dir\file.txt") are
/// mapped under it: the drive prefix is dropped and backslashes become separators. A POSIX
/// absolute path is accepted only when it lies inside the folder.
class FileRoot {
public:
    /// Creates the folder when it is missing.
    explicit FileRoot(const std::filesystem::path& folder);

    const std::filesystem::path& Folder() const { return m_folder; }

    /// The file under the root that name means. Throws Exception for an empty name, a name
    /// with ".." in it, or one that leads outside the root (also through a symbolic link).
    std::filesystem::path Resolve(std::string_view name) const;

private:
    std::filesystem::path m_folder; ///< absolute and canonical
};

} // namespace oxel::server
