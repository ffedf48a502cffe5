#pragma once

#include <map>
#include <string>
#include <string_view>

namespace oxel::server {

/// Users allowed to log in, each with a salted password hash; plain passwords are never kept.
/// File lines: name:pbkdf2-sha256:iterations:salt-hex:hash-hex; empty lines and lines
/// starting with '#' are skipped.
class UserStore {
public:
    /// Throws Exception naming the file and line for a line it cannot read.
    static UserStore LoadFromFile(const std::string& fileName);
    /// The file line for a user, with a fresh random salt.
    static std::string HashLine(std::string_view name, std::string_view password);

    bool Verify(std::string_view name, std::string_view password) const;
    std::size_t Count() const { return m_users.size(); }

private:
    struct Entry {
        int iterations = 0;
        std::string salt;
        std::string hash;
    };
    std::map<std::string, Entry, std::less<>> m_users;
};

} // namespace oxel::server
