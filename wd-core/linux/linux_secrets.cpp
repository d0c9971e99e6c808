/*
 * Keeps secret pieces in the desktop keyring through libsecret's blocking calls. Reading, writing
 * and erasing share one schema and one attribute, so a piece written under a name is found again
 * by that name. PieceSecrets is layered on top of this store.
 */
#include "wd-core/linux/linux_secrets.h"

#include <libsecret/secret.h>

namespace wd {

namespace {

const SecretSchema* piece_schema() {
  // Built once and zeroed first, so the attribute list ends after "target". The schema's name
  // takes part in matching: changing it would hide items already stored.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "local.rarezevuda.wd.SecretPiece";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes ownership of the GError: the message is copied out before it is freed.
Error keyring_error(GError* error) {
  Error e = fail(error && error->message ? error->message : "The keyring didn't answer.");
  if (error) g_error_free(error);
  return e;
}

class KeyringPieces final : public SecretPieceStore {
 public:
  Result<std::optional<std::string>> read(const std::string& name) override {
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookup_binary_sync(piece_schema(), nullptr, &error, "target", name.c_str(), nullptr);
    if (error) return keyring_error(error);
    // No value and no error means there is no such item, which is not a failure.
    if (!value) return std::optional<std::string>();
    gsize n = 0;
    const gchar* bytes = secret_value_get(value, &n);
    // Built from a length, so zero bytes inside a piece survive; the copy is made before the value
    // is released.
    std::string out(bytes ? bytes : "", bytes ? n : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  Result<void> write(const std::string& name, const std::string& bytes) override {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    // An item with the same attribute is replaced. The first name is the label, the second the
    // attribute.
    gboolean ok = secret_password_store_binary_sync(piece_schema(), SECRET_COLLECTION_DEFAULT, name.c_str(), value,
                                                    nullptr, &error, "target", name.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok) return keyring_error(error);
    return {};
  }

  Result<bool> erase(const std::string& name) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(piece_schema(), nullptr, &error, "target", name.c_str(), nullptr);
    if (error) return keyring_error(error);
    // False without an error means nothing was stored under that name.
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<SecretPieceStore> new_keyring_piece_store() { return std::make_shared<KeyringPieces>(); }

std::shared_ptr<Secrets> new_linux_secrets() { return std::make_shared<PieceSecrets>(new_keyring_piece_store()); }

}  // namespace wd
