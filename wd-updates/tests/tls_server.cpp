/*
 * Runs a small HTTPS server on a free loopback port, with certificates made on the spot. The
 * constructor writes the authority to a file for clients to trust, opens the listening socket and
 * then starts the thread. serve() takes one connection at a time and passes it to handle(), which
 * reads one request, notes its path and plays the answer scripted for it. The answers and the
 * noted paths are shared with the test's thread under one mutex.
 */
#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace wd::test {

namespace {

// The context gives the extension code both certificates, because values such as "hash" and
// "keyid" are worked out from their keys. X509_add_ext stores a copy, so the extension is freed
// here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (!ext) throw std::runtime_error("bad test certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is signed with its own key. The caller owns the result.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means version 3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  // This must be in the authority's certificate before any other is made, since "keyid" below
  // copies it from the issuer.
  add_ext(cert, signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "CA:FALSE");
    add_ext(cert, signer, NID_authority_key_identifier, "keyid");
    // Clients compare a numeric address with the IP entries, so the common name would not be
    // enough.
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  // The signature covers everything set above, so it comes last.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// False means the connection is gone and the caller should send no more.
bool write_all(SSL* ssl, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    int n = SSL_write(ssl, bytes.data() + at, static_cast<int>(bytes.size() - at));
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TlsServer::TlsServer(const std::filesystem::path& folder) {
  // A client that hangs up mid-answer (a refused size, a stop) must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* ca = make_cert(ca_key, "Throwaway Test CA", nullptr, nullptr, 1, true);
  X509* cert = make_cert(key, "127.0.0.1", ca, ca_key, 2, false);
  ca_file_ = folder / "test-ca.pem";
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (!f) throw std::runtime_error("can't write the test CA");
  PEM_write_X509(f, ca);
  std::fclose(f);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  ctx_ = ctx;
  // The context holds its own references to the certificate and key.
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose, and getsockname tells which one it was. Clients that connect
  // before the thread runs wait in the queue.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the test server can't listen");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
  stopping_ = true;
  // The thread uses the listener and the context, so it must end before they go. An on_pause that
  // still blocks would hold this up.
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::answer(const std::string& path, TestAnswer answer) {
  std::lock_guard lock(m_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> TlsServer::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

void TlsServer::serve() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    pollfd p{listener_, POLLIN, 0};
    // The short wait lets the loop notice stopping_ within about 50 ms.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // One stuck client would otherwise hold up all later ones.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

void TlsServer::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string path;
  // Takes what lies between the first two spaces: "GET /updates/a.yml HTTP/1.1" gives
  // "/updates/a.yml".
  if (auto sp = request.find(' '); sp != std::string::npos) path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
  TestAnswer a;
  {
    std::lock_guard lock(m_);
    // The answer is copied under the lock and sent without it, so a test can change the table or
    // read the list during a pause.
    requests_.push_back(path);
    auto it = answers_.find(path);
    if (it != answers_.end()) a = it->second;
    else a.status = 404;
  }
  if (a.silent) {
    SSL_read(ssl, buf, sizeof buf);  // until the client gives up (or 5 s)
  } else {
    size_t length = a.body.size();
    // Pieces are sent instead of the body but the length counts both, so an answer with pieces
    // needs an empty body.
    for (const auto& piece : a.trickle) length += piece.second.size();
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Scripted\r\nContent-Length: " +
                       std::to_string(length) + "\r\nConnection: close\r\n" + a.extra_headers + "\r\n";
    bool ok = write_all(ssl, head);
    if (ok && !a.trickle.empty()) {
      for (const auto& [pause, piece] : a.trickle) {
        std::this_thread::sleep_for(pause);
        if (!(ok = write_all(ssl, piece))) break;  // the client gave up
      }
    } else if (ok && a.on_pause && a.pause_after < a.body.size()) {
      ok = write_all(ssl, a.body.substr(0, a.pause_after));
      // Called even when the first part could not be sent, so a test waiting for it is always
      // woken.
      a.on_pause();
      if (ok) ok = write_all(ssl, a.body.substr(a.pause_after));
    } else if (ok) {
      write_all(ssl, a.body);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace wd::test
