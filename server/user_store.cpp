/*
 * Loads the users allowed to log in from a text file of colon-separated lines, makes such lines,
 * and checks passwords with PBKDF2-HMAC-SHA256 from OpenSSL. HashLine writes the format that
 * LoadFromFile reads: name, scheme, iteration count, hex salt and a hex 32-byte hash. Verify
 * derives the key again from the stored salt and count and compares it in constant time.
 */
#include "server/user_store.h"

#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

#include <fstream>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <vector>

namespace oxel::server {

namespace {

constexpr std::string_view scheme = "pbkdf2-sha256";
constexpr int defaultIterations = 200000;
constexpr int saltBytes = 16;
constexpr int hashBytes = 32;

// Derives hashBytes bytes of key; OpenSSL returns 1 on success.
std::string DeriveKey(std::string_view password, std::string_view salt, int iterations) {
    std::string key(hashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), hashBytes,
                          reinterpret_cast<unsigned char*>(key.data())) != 1) {
        throw Exception("Password hashing failed");
    }
    return key;
}

} // namespace

UserStore UserStore::LoadFromFile(const std::string& fileName) {
    std::ifstream file(fileName);
    if (!file) {
        throw Exception("Cannot read the users file " + fileName);
    }
    UserStore store;
    std::string line;
    // number counts every line, skipped ones included, so an error names the line an editor shows.
    for (int number = 1; std::getline(file, line); ++number) {
        // Drops the CR that a file with CR LF line ends leaves at the end of each line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto parts = SplitAt(line, ':');
        Entry entry;
        // The fields are taken only for exactly five parts, a positive count and the known scheme.
        // Otherwise iterations stays 0, so the check below rejects the line.
        const auto iterations = parts.size() == 5 ? TryStrToInt(parts[2]) : std::nullopt;
        if (iterations && *iterations > 0 && parts[1] == scheme) {
            entry.iterations = *iterations;
            entry.salt = HexToBytes(parts[3]).value_or("");
            entry.hash = HexToBytes(parts[4]).value_or("");
        }
        // A hash that does not decode to exactly 32 bytes, such as bad hex or the wrong length,
        // fails here just like a bad count or scheme.
        if (parts[0].empty() || entry.iterations == 0 || entry.hash.size() != hashBytes) {
            throw Exception(fileName + " line " + std::to_string(number) +
                            ": expected name:" + std::string(scheme) +
                            ":iterations:salt:hash (make lines with --hash-password)");
        }
        // A repeated name replaces the earlier entry, so the last line wins.
        store.m_users[std::string(parts[0])] = std::move(entry);
    }
    return store;
}

std::string UserStore::HashLine(std::string_view name, std::string_view password) {
    std::string salt(saltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltBytes) != 1) {
        throw Exception("No random bytes for the salt");
    }
    return std::string(name) + ":" + std::string(scheme) + ":" + std::to_string(defaultIterations) +
           ":" + BytesToHex(salt) + ":" + BytesToHex(DeriveKey(password, salt, defaultIterations));
}

bool UserStore::Verify(std::string_view name, std::string_view password) const {
    const auto user = m_users.find(name);
    // An unknown name costs the same hashing as a wrong password, so that the time of the
    // answer does not tell which names exist.
    static const Entry unknown{defaultIterations, std::string(saltBytes, '\0'),
                               std::string(hashBytes, '\0')};
    const Entry& entry = user == m_users.end() ? unknown : user->second;
    const std::string key = DeriveKey(password, entry.salt, entry.iterations);
    // The compare runs before the check for an unknown name, so both paths do the same work before
    // answering.
    return CRYPTO_memcmp(key.data(), entry.hash.data(), hashBytes) == 0 && user != m_users.end();
}

} // namespace oxel::server
