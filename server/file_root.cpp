/*
 * Maps client file names onto paths that stay under one canonical folder. The constructor creates
 * and canonicalises the folder. Resolve turns a handheld or POSIX name into a path relative to
 * that folder and rejects empty results and ".." parts. It then resolves symbolic links and checks
 * the result once more.
 */
#include "server/file_root.h"

#include "platform/exceptions.h"

#include <algorithm>
#include <string>

namespace oxel::server {

namespace fs = std::filesystem;

namespace {

bool HasDrivePrefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool Inside(const fs::path& path, const fs::path& folder) {
    const auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    // The folder's parts must be a prefix of the path's and at least one part must follow, so the
    // folder itself does not count as inside.
    return mismatch.first == folder.end() && mismatch.second != path.end();
}

[[noreturn]] void Refuse(std::string_view name) {
    throw Exception("Access denied: " + std::string(name) + " is outside the files folder");
}

} // namespace

FileRoot::FileRoot(const fs::path& folder) {
    fs::create_directories(folder);
    m_folder = fs::canonical(folder);
}

fs::path FileRoot::Resolve(std::string_view name) const {
    if (name.empty()) {
        throw Exception("No file name given");
    }
    std::string mapped(name);
    // Taken before the drive is dropped: c:\dir\f.txt becomes /dir/f.txt, which is absolute but
    // handheld, and relative_path then gives dir/f.txt.
    const bool handheldPath = HasDrivePrefix(mapped) || mapped.front() == '\\';
    if (HasDrivePrefix(mapped)) {
        mapped.erase(0, 2);
    }
    std::replace(mapped.begin(), mapped.end(), '\\', '/');
    fs::path relative(mapped);
    if (relative.is_absolute()) {
        if (!handheldPath) {
            // The path is normalised first, so a name that climbs out with ".." is judged by where
            // it really ends.
            if (!Inside(relative.lexically_normal(), m_folder)) {
                Refuse(name);
            }
            relative = relative.lexically_normal().lexically_relative(m_folder);
        } else {
            relative = relative.relative_path();
        }
    }
    if (relative.empty() || std::any_of(relative.begin(), relative.end(),
                                        [](const fs::path& part) { return part == ".."; })) {
        Refuse(name);
    }
    // Symbolic links under the root must not lead out of it either.
    const fs::path resolved = fs::weakly_canonical(m_folder / relative);
    if (!Inside(resolved, m_folder)) {
        Refuse(name);
    }
    return resolved;
}

} // namespace oxel::server
