// serve's certificate and key (serve_tls.h).
#if !defined(_WIN32)

#include "commands/serve_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/errors.h"
#include "common/files.h"
#include "common/format.h"

namespace gaugehost::serve {
namespace {

constexpr std::size_t MaxPemBytes = 1 << 20;

// OpenSSL's first queued reason, for a message; the queue is emptied.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(" (") + reason + ")" : "";
}

struct Bio {
  explicit Bio(const std::string& text) : bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))) {}
  ~Bio() { BIO_free(bio); }
  BIO* bio;
};

// Asked for a passphrase: there is none to give.
int no_passphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::shared_ptr<const TlsFiles> TlsFiles::load(const std::string& certificate, const std::string& key) {
  const std::string certificate_text = read_text_file(certificate, MaxPemBytes, "the --tls certificate");
  const std::string key_text = read_text_file(key, MaxPemBytes, "the --tls key");
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw GaugeError("OpenSSL could not make a TLS context" + openssl_reason());
  std::shared_ptr<const TlsFiles> files(new TlsFiles(context));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Writes may go out in pieces and from another buffer when retried: the connection's stream
  // retries a write with what is left of it.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  const std::string named_certificate = "the --tls certificate " + gaugehost::quoted(certificate);
  Bio chain(certificate_text);
  X509* leaf = PEM_read_bio_X509(chain.bio, nullptr, no_passphrase, nullptr);
  if (leaf == nullptr) throw GaugeError(named_certificate + " holds no PEM certificate (BEGIN CERTIFICATE)" + openssl_reason());
  const bool used = SSL_CTX_use_certificate(context, leaf) == 1;
  X509_free(leaf);
  if (!used) throw GaugeError(named_certificate + " cannot be used" + openssl_reason());
  // The chain after it, up to its root.
  while (X509* next = PEM_read_bio_X509(chain.bio, nullptr, no_passphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(context, next) != 1) {
      X509_free(next);
      throw GaugeError(named_certificate + ": a certificate of its chain cannot be used" + openssl_reason());
    }
  }
  ERR_clear_error();  // the end of the file, as the last read found it

  const std::string named_key = "the --tls key " + gaugehost::quoted(key);
  Bio key_bio(key_text);
  EVP_PKEY* private_key = PEM_read_bio_PrivateKey(key_bio.bio, nullptr, no_passphrase, nullptr);
  if (private_key == nullptr) {
    const bool encrypted = key_text.find("ENCRYPTED") != std::string::npos;
    throw GaugeError(named_key + (encrypted ? " is encrypted; serve asks no passphrase (openssl pkey -in KEY -out PLAIN)"
                                            : " holds no PEM private key (BEGIN PRIVATE KEY)") + openssl_reason());
  }
  const bool key_used = SSL_CTX_use_PrivateKey(context, private_key) == 1;
  EVP_PKEY_free(private_key);
  if (!key_used || SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    throw GaugeError(named_key + " is not the key of " + named_certificate);
  }
  return files;
}

TlsFiles::~TlsFiles() { SSL_CTX_free(context_); }

}  // namespace gaugehost::serve

#endif
