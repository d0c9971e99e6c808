// The secret store on the desktop's keyring (libsecret, the Secret Service over D-Bus): each
// piece is one item of the default collection, found by its name in the attribute "target" and
// labelled with it.
#pragma once

#include <memory>

#include "wd-core/secrets.h"

namespace wd {

std::shared_ptr<SecretPieceStore> new_keyring_piece_store();
// PieceSecrets on the keyring.
std::shared_ptr<Secrets> new_linux_secrets();

}  // namespace wd
