// The recipient's check, before the page shows anything of the box: the
// recipient gives their e-mail address, the server mails a six-digit code
// to the box's recipient only, and a right code gives this browser a session
// cookie for this box's reads. The cookie is HttpOnly: no script here ever
// holds it, and same-origin requests carry it by themselves.
//
// Only the address and the code are sent; the key in the link's fragment
// stays in this page.

const $ = (id) => document.getElementById(id);

const base = (boxId) => `/recipient/v1/boxes/${boxId}/check`;

// Answers as { ok, status, code, body }; a network failure throws TypeError.
async function call(path, body) {
  const init = { cache: 'no-store', credentials: 'same-origin', referrerPolicy: 'no-referrer' };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  let json = {};
  try {
    json = await res.json();
  } catch {
    // no JSON body
  }
  return {
    ok: res.ok, status: res.status, code: json.error || '', body: json, retryAfter: res.headers.get('Retry-After'),
  };
}

// Well-formed as the server takes it: trimmed, one "@", a "." after it, no
// white space, at most 254 characters.
export function plausibleEmail(text) {
  const t = text.trim();
  return t.length <= 254 && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t);
}

// "123 456" and "123456" alike.
export function codeDigits(text) {
  const t = text.replace(/\s+/g, '');
  return /^\d{6}$/.test(t) ? t : '';
}

function minutes(seconds) {
  const m = Math.max(1, Math.ceil(Number(seconds) / 60) || 60);
  return m === 1 ? '1 minuut' : `${m} minuten`;
}

export function codeError(r) {
  if (r.code === 'code_wrong') {
    const n = r.body.attemptsLeft;
    return n === 1 ? 'Deze code klopt niet. Je kunt het nog 1 keer proberen.'
      : `Deze code klopt niet. Je kunt het nog ${n} keer proberen.`;
  }
  if (r.code === 'code_expired') return 'Deze code is verlopen. Vraag een nieuwe code aan.';
  if (r.code === 'code_void') return 'Deze code is niet meer geldig. Vraag een nieuwe code aan.';
  if (r.code === 'rate_limited') {
    return `Er zijn te veel codes aangevraagd voor dit pakket. Probeer het over ${minutes(r.retryAfter)} opnieuw.`;
  }
  if (r.code === 'invalid_email') return 'Vul een geldig e-mailadres in.';
  return 'De server gaf een fout. Probeer het later opnieuw.';
}

// Resolves { ok: true } once this browser may read the box, or with the
// server's refusal of the box itself ({ ok: false, status, code }: not
// shared, expired, revoked), which the caller shows as it shows its own.
export function passCheck(boxId) {
  return new Promise((resolve, reject) => {
    call(base(boxId)).then((r) => {
      if (!r.ok) return resolve({ ok: false, status: r.status, code: r.code });
      if (r.body.passed === true) return resolve({ ok: true });
      ask(boxId, resolve);
    }, reject);
  });
}

function ask(boxId, resolve) {
  const section = $('check');
  const addressForm = $('address-form');
  const codeForm = $('code-form');
  const email = $('email');
  const code = $('code');
  const note = $('check-note');
  const status = $('status');
  let challenge = '';

  const say = (text, bad) => {
    note.textContent = text;
    note.classList.toggle('error', Boolean(bad));
  };
  const busy = (form, on) => {
    for (const el of form.querySelectorAll('button, input')) el.disabled = on;
  };
  // The box itself went away while the recipient was busy: the caller says why.
  const refused = (r) => r.status === 404 || r.status === 410;
  const showAddress = () => {
    codeForm.hidden = true;
    addressForm.hidden = false;
    status.textContent = 'Deze bestanden zijn alleen voor de ontvanger. Vul je e-mailadres in; '
      + 'je krijgt dan per e-mail een eenmalige code van zes cijfers.';
    email.focus();
  };

  addressForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!plausibleEmail(email.value)) return say('Vul een geldig e-mailadres in.', true);
    busy(addressForm, true);
    say('Bezig…');
    try {
      const r = await call(`${base(boxId)}/code`, { email: email.value.trim() });
      if (refused(r)) return finish({ ok: false, status: r.status, code: r.code });
      if (!r.ok) return say(codeError(r), true);
      challenge = r.body.challenge;
      addressForm.hidden = true;
      codeForm.hidden = false;
      code.value = '';
      status.textContent = 'Als dit het adres van de ontvanger van dit pakket is, is er nu een code van zes '
        + `cijfers naartoe gestuurd. Vul die hieronder in; de code is ${minutes(r.body.expiresIn)} geldig.`;
      say('');
      code.focus();
    } catch {
      say('Geen verbinding met de server. Probeer het later opnieuw.', true);
    } finally {
      busy(addressForm, false);
    }
  });

  codeForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const digits = codeDigits(code.value);
    if (!digits) return say('Vul de zes cijfers van de code in.', true);
    busy(codeForm, true);
    say('Bezig…');
    try {
      const r = await call(`${base(boxId)}/verify`, { challenge, code: digits });
      if (refused(r)) return finish({ ok: false, status: r.status, code: r.code });
      if (!r.ok) {
        say(codeError(r), true);
        code.select();
        return;
      }
      finish({ ok: true });
    } catch {
      say('Geen verbinding met de server. Probeer het later opnieuw.', true);
    } finally {
      busy(codeForm, false);
    }
  });

  $('again').addEventListener('click', () => {
    say('');
    showAddress();
  });

  function finish(result) {
    section.hidden = true;
    status.textContent = 'Laden…';
    resolve(result);
  }

  section.hidden = false;
  showAddress();
}
