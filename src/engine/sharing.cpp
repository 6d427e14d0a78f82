// Sharing a box with its one recipient, the link that carries the box key
// in its fragment, its handover by mail, clipboard or display, and the
// deletion of the key once the handover is confirmed; and revocation.
#include "api/client.h"
#include "core/error.h"
#include "crypto/kavelocrypto.h"
#include "engine/engine_impl.h"
#include "graph/error.h"
#include "graph/keystore.h"
#include "graph/mail.h"

namespace kavelo::engine {

using core::Code;
using core::NewError;

namespace {

// No white space, "@", ",", ";", "<", ">" or double quote inside the parts:
// the address must name exactly one mailbox.
constexpr std::string_view kShareForbidden = ",;<>\"";

// Expects an address that went through normaliseAddress; Share and SendShareMail both do that
// first.
bool shareAddress(const std::string& normalised) { return addressForm(normalised, kShareForbidden); }

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  // Text of white space alone ends with b equal to e, which gives an empty string.
  return s.substr(b, e - b);
}

bool equalFold(std::string_view a, std::string_view b) {
  // Unequal lengths end it here, so the loop may index b with the positions of a.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// Records that the link was handed over, which lets FinishShare delete the key without force. It
// takes mu_ itself, so it must not be called with mu_ held.
void Engine::confirm(const std::string& box_id) {
  std::lock_guard lock(mu_);
  confirmed_.insert(box_id);
}

// Checks readiness, shares on the server and returns the box. The box lock covers everything from
// reading the key to the server's answer and is released before the events go out.
Result<core::Box> Engine::Share(const Context& ctx, const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  core::Box out;
  {
    auto lock = boxLock(box_id);
    std::lock_guard box_lock(*lock);
    Bytes key = TRY(boxKey(ctx, *srv, box_id));
    WipeOnExit wipe_key(key);
    auto loaded = TRY(load(ctx, *srv, box_id, key));
    // A repeated call ends here without a request to share, without events and with an earlier
    // confirmation left in place.
    if (loaded.box.status == "shared") return toBox(loaded.box, core::KeyState::kPresent);
    if (loaded.box.status != "open") return NewError(Code::kBoxNotOpen, "Dit pakket is verlopen of ingetrokken.");
    if (!detail(core::KeyState::kPresent, loaded).ready_to_share)
      return NewError(Code::kNotReady, "Delen kan nog niet: er lopen nog uploads, of er ontbreekt een bestand.");
    // The address comes from the server's box, so it is checked before it is sent back as the
    // recipient.
    const std::string recipient = normaliseAddress(loaded.box.recipient_email);
    if (!shareAddress(recipient))
      return NewError(Code::kRecipientChanged,
                      "De server noemt geen geldig adres voor de ontvanger van dit pakket. Er is niets gedeeld. "
                      "Controleer het pakket in het portaal.");
    const std::vector<std::string> recipients{recipient};
    // The version and the number of files come from the same load, so the server is told exactly
    // which state of the box was judged ready.
    auto shared = srv->api->Share(ctx, box_id, loaded.version, static_cast<int64_t>(loaded.manifest.files.size()),
                                  recipients);
    if (!shared) return fail(shared.error());
    {
      std::lock_guard l(mu_);
      confirmed_.erase(box_id);  // a fresh share needs a fresh confirmation
    }
    out = toBox(*shared, core::KeyState::kPresent);
  }
  emit(core::EventType::kBoxes, core::BoxChange{box_id});
  emit(core::EventType::kBoxes, core::BoxChange{});
  return out;
}

// Builds the link from a fresh look at the box and returns it with the connection and the box that
// it was made from, so SendShareMail can check the recipient and mail over the same connection.
Result<Engine::ShareLinkParts> Engine::link(const Context& ctx, const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  auto box = srv->api->Box(ctx, box_id);
  if (!box) return fail(box.error());
  if (box->status != "shared") return NewError(Code::kNotReady, "Dit pakket is (nog) niet gedeeld; er is geen link.");
  Bytes key = TRY(boxKey(ctx, *srv, box_id));
  WipeOnExit wipe_key(key);
  std::string text = kavelocrypto::EncodeKey(key);
  // Decoding the text again catches a key that cannot be used before it ends up in a link. The
  // decoded bytes are a second copy of the key and are wiped at once.
  auto check = kavelocrypto::DecodeKey(text);
  if (!check)
    return NewError(Code::kKeyUnreadable, "De opgeslagen sleutel van dit pakket is onleesbaar.", false, check.error());
  Wipe(*check);
  ShareLinkParts out{srv, SecretText(), std::move(*box)};
  // With an id of 36 characters and a key text of 43, the part after the origin is 3 + 36 + 3 + 43
  // = 85 characters. That exceeds the 64 SecretText reserves, so Append grows the buffer and wipes
  // the old one.
  for (std::string_view part : {std::string_view(srv->origin), std::string_view("/d/"), std::string_view(box_id),
                                std::string_view("#k="), std::string_view(text)})
    out.link.Append(part);
  Wipe(text);
  return out;
}

// Mails the link only if the recipient shown to the user is still the one the server names. The
// address form is checked first, so a bad address costs no request.
Err Engine::SendShareMail(const Context& ctx, const std::string& box_id, const std::string& shown_recipient) {
  const std::string recipient = normaliseAddress(shown_recipient);
  if (!shareAddress(recipient)) return NewError(Code::kInvalidInput, "Het adres van de ontvanger klopt niet.");
  TRY(signedIn(ctx));
  TRY(checkID(box_id));
  auto parts = TRY(link(ctx, box_id));
  if (!parts.srv->mail)
    return NewError(Code::kMailFailed,
                    "Mailen via Microsoft 365 is niet beschikbaar in de ontwikkelmodus. Kopieer de link.");
  if (!equalFold(trimmed(parts.box.recipient_email), recipient)) {
    log_.Warn("ontvangeradres van de server wijkt af van het deelvenster; niets gemaild", {{"boxId", box_id}});
    return NewError(Code::kRecipientChanged,
                    "De server noemt nu een ander adres voor de ontvanger dan dit venster toont. Er is niets gemaild. "
                    "Sluit dit venster, controleer het pakket en neem bij twijfel contact op met je beheerder.");
  }
  // The link is copied into a plain string here, outside the care of SecretText, so it has to be
  // wiped by hand after sending, whether or not that succeeded.
  graph::ShareMail mail{recipient, parts.link.str(), parts.box.expires_at, ""};
  Err err = parts.srv->mail->SendShareMail(ctx, mail);
  Wipe(mail.link);
  if (!err) {
    confirm(box_id);
    return {};
  }
  if (core::AsError(err)) return fail(err);
  // Besides returning the error, this records in the engine's state that Microsoft wants a new
  // sign-in.
  if (graph::KindOf(err) == graph::KindUnauthorized) {
    setGraph(core::GraphState::kInteraction);
    return NewError(Code::kGraphInteraction, "Microsoft vraagt je opnieuw aan te melden voor OneDrive en mail.", false,
                    err);
  }
  return NewError(Code::kMailFailed, "De mail kon niet worden verstuurd. Probeer het opnieuw of kopieer de link.", true,
                  err);
}

// The clipboard is tested before signedIn, so an engine without one answers without any request.
Err Engine::CopyShareLink(const Context& ctx, const std::string& box_id) {
  if (!opts_.clipboard) return NewError(Code::kInternal, "Het klembord is niet beschikbaar.");
  TRY(signedIn(ctx));
  TRY(checkID(box_id));
  auto parts = TRY(link(ctx, box_id));
  // A true result from the callback means failure; the box then stays unconfirmed.
  if (opts_.clipboard(parts.link.str())) return NewError(Code::kInternal, "De link kon niet op het klembord worden gezet.");
  confirm(box_id);
  return {};
}

Result<std::string> Engine::ShareLink(const Context& ctx, const std::string& box_id) {
  TRY(signedIn(ctx));
  TRY(checkID(box_id));
  auto parts = TRY(link(ctx, box_id));
  // Handing out the text counts as the handover, since the engine cannot see whether the caller
  // shows it.
  confirm(box_id);
  // The one copy that leaves the engine: moved out, so that no copy stays
  // behind; the caller owns it and zeroes it when it is done with it.
  return parts.link.Release();
}

// Deletes the stored key, after which this engine can make no new link for the box. A shared box
// needs a confirmation or force; a box that is neither open nor shared, such as a revoked one,
// needs neither.
Err Engine::FinishShare(const Context& ctx, const std::string& box_id, bool force) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  auto box = srv->api->Box(ctx, box_id);
  if (!box) return fail(box.error());
  if (box->status == "open") return NewError(Code::kNotReady, "Dit pakket is nog niet gedeeld.");
  bool confirmed;
  {
    std::lock_guard lock(mu_);
    confirmed = confirmed_.contains(box_id);
  }
  if (box->status == "shared" && !confirmed && !force)
    return NewError(Code::kShareUnconfirmed,
                    "De link is nog niet verstuurd, gekopieerd of getoond. Zonder link kan de ontvanger de "
                    "bestanden niet openen.");
  // Removal comes first: if it fails, the cached key and the confirmation stay, and the call can
  // be repeated without a new handover.
  if (Err e = srv->keys->Remove(ctx, box_id)) return keyError(e);
  dropKey(box_id);
  {
    std::lock_guard lock(mu_);
    confirmed_.erase(box_id);
  }
  emit(core::EventType::kBoxes, core::BoxChange{box_id});
  return {};
}

Result<core::Box> Engine::Revoke(const Context& ctx, const std::string& box_id) {
  auto srv = TRY(signedIn(ctx));
  TRY(checkID(box_id));
  auto box = srv->api->Revoke(ctx, box_id);
  if (!box) return fail(box.error());
  core::KeyState state = core::KeyState::kMissing;
  // The server has already revoked the box, so a failed removal is logged and shown as kUnknown
  // instead of failing the call. The cached key and the confirmation go either way.
  if (Err e = srv->keys->Remove(ctx, box_id)) {
    log_.Warn("sleutel van een ingetrokken pakket niet te verwijderen", {{"boxId", box_id}, {"err", e}});
    state = core::KeyState::kUnknown;
  }
  dropKey(box_id);
  {
    std::lock_guard lock(mu_);
    confirmed_.erase(box_id);
  }
  emit(core::EventType::kBoxes, core::BoxChange{box_id});
  emit(core::EventType::kBoxes, core::BoxChange{});
  return toBox(*box, state);
}

}  // namespace kavelo::engine
