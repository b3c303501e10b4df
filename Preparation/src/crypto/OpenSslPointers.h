// Owners of the cryptographic library's objects, each freed with the
// library's own function.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace openssl_detail {
// A deleter type with no state that carries the library's free function as a template argument, so
// each owner alias below names its own freeing function without storing it.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
// OPENSSL_free is a macro that adds file and line arguments, so it has no address to pass as a
// template argument; this wrapper gives it one.
inline void freeText(char* text) { OPENSSL_free(text); }
// BIO_free returns an int and so does not fit the deleter's void signature; BIO_free_all returns
// void and frees the whole chain starting at this BIO.
inline void freeBio(BIO* bio) { BIO_free_all(bio); }
} // namespace openssl_detail

using BioPtr = std::unique_ptr<BIO, openssl_detail::Deleter<BIO, openssl_detail::freeBio>>;
using BignumPtr = std::unique_ptr<BIGNUM, openssl_detail::Deleter<BIGNUM, BN_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, openssl_detail::Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, openssl_detail::Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, openssl_detail::Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, openssl_detail::Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, openssl_detail::Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
// A text from the library's allocator (hexadecimal numbers).
using OpenSslText = std::unique_ptr<char, openssl_detail::Deleter<char, openssl_detail::freeText>>;
