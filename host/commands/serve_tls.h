// `serve --tls CERT KEY`: the certificate and key the server answers HTTPS with, read and checked
// before anything listens, and the TLS side of each connection (serve_connections.cpp).
//
// Both are PEM files of at most 1 MiB: the certificate (with the chain after it, if any) and its
// private key, unencrypted (serve asks no passphrase). A file that is missing or unreadable, holds
// no such PEM block, or a key that is not the certificate's is refused with a message naming it.
// TLS 1.2 at least.
#pragma once

#if !defined(_WIN32)

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace gaugehost::serve {

// [any thread, once made] OpenSSL's server context for the certificate and key.
class TlsFiles {
 public:
  // Throws GaugeError naming the file and what is wrong with it.
  static std::shared_ptr<const TlsFiles> load(const std::string& certificate, const std::string& key);
  ~TlsFiles();
  TlsFiles(const TlsFiles&) = delete;
  TlsFiles& operator=(const TlsFiles&) = delete;

  SSL_CTX* context() const { return context_; }

 private:
  explicit TlsFiles(SSL_CTX* context) : context_(context) {}
  SSL_CTX* context_;
};

}  // namespace gaugehost::serve

#endif
