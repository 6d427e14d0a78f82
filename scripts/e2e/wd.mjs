// What the end-to-end scripts share: W3C WebDriver calls over HTTP (no
// packages needed) and their report, one line per check.

import { readFileSync, readdirSync } from 'node:fs';

export class WebDriverError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

// A function wd(method, url, body) that calls the WebDriver server at
// driverUrl and returns the answer's value; a refusal throws a
// WebDriverError with WebDriver's error code ("stale element reference").
export function webDriver(driverUrl) {
  return async function wd(method, url, body) {
    const res = await fetch(driverUrl + url, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) {
      const v = data.value || {};
      throw new WebDriverError(`${method} ${url}: ${res.status} ${v.error || ''} ${v.message || ''}`, v.error);
    }
    return data.value;
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// check(name, ok, detail) prints "ok   name" or "FOUT name" and returns ok;
// failed() counts the checks that did not pass.
export function checker() {
  let failed = 0;
  return {
    check(name, ok, detail) {
      console.log(`${ok ? 'ok  ' : 'FOUT'} ${name}${detail ? ': ' + detail : ''}`);
      if (!ok) failed++;
      return ok;
    },
    failed: () => failed,
  };
}

// The processes of the program `binary` that run under automation with this
// process's data directory (its XDG_CONFIG_HOME), by their pids.
export function automatedPrograms(binary) {
  const config = `XDG_CONFIG_HOME=${process.env.XDG_CONFIG_HOME || ''}`;
  const pids = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (argv[0] !== binary || !argv.includes('--automation')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(config)) pids.push(pid);
    } catch {
      // Gone while we looked.
    }
  }
  return pids;
}
