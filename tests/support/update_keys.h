/*
 * Generates one Ed25519 key with OpenSSL at construction and keeps it only as two PEM strings,
 * private and public, freeing the key itself right after.
 */
#pragma once

// A fresh Ed25519 key pair in PEM form, made for a test.

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>

namespace oxel::test {

struct UpdateKeys {
    UpdateKeys() {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        privatePem = Pem(key, true);
        publicPem = Pem(key, false);
        EVP_PKEY_free(key);
    }

    std::string privatePem;
    std::string publicPem;

private:
    // Writes into a memory BIO and copies its buffer into a string before BIO_free releases it;
    // private keys are written with no cipher and no passphrase.
    static std::string Pem(EVP_PKEY* key, bool isPrivate) {
        BIO* bio = BIO_new(BIO_s_mem());
        if (isPrivate) {
            PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        } else {
            PEM_write_bio_PUBKEY(bio, key);
        }
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return pem;
    }
};

} // namespace oxel::test
