// serve_view.test.js: the keyboard served by browser-shell --serve, used in
// headless Chromium the way a person uses it. The test looks at the keyboard
// picture the web page shows, finds each key by comparing the picture with
// the key artwork files (it is told no layout), clicks the keys at their
// places, checks the length and strength the page shows, confirms with the
// keyboard's confirm key and checks that the server side recovers exactly
// what was clicked, for every configuration of the page.
//
//   node serve_view.test.js BROWSER_SHELL RENDER_HOST VELARD_DECRYPT
//
// Chromium: $CHROMIUM, or chromium on PATH (Debian's chromium package).
"use strict";

const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { PNG } = require("pngjs");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "..", "..");
const ASSETS = path.join(ROOT, "render-host", "assets");
const [BROWSER_SHELL, RENDER_HOST, VELARD_DECRYPT] = process.argv.slice(2);

// Letters of both cases, digits and the punctuation keys among the shuffled
// ones; "x" is typed and taken back with the delete key on the way.
const PASSWORD = "pA3:qZ<9m";
const CONFIGS = {
  "rsa-rc4": "--key KEYS/rsa.pem --algorithm rsa-rc4 --anti-replay-type random",
  "rsa-pkcs1": "--key KEYS/rsa.pem --algorithm rsa-pkcs1 --convert anti-replay-colon --anti-replay-type random",
  "sm2": "--key KEYS/sm2.pem --algorithm sm2 --cipher-format layer1_der_hex --convert anti-replay-colon --anti-replay-type random",
  "sm2_with_sm2": "--key KEYS/sm2.pem --key2 KEYS/sm2b.pem --algorithm sm2_with_sm2 --convert none --anti-replay-type random",
};
const DEGREE_WORDS = { E: "empty", W: "weak", M: "medium", H: "high", S: "strong", F: "forbid" };

// Picture geometry: the 40 shuffled keys, 60 x 50, at x = 80 + 70 c,
// y = 70 + 60 r; the function keys in the right column.
const KEY_W = 60;
const KEY_H = 50;
const CASE_KEY = { x: 1050, y: 155 };
const DELETE_KEY = { x: 1050, y: 95 };
const CONFIRM_KEY = { x: 1050, y: 245 };

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* next */ }
    }
  }
  throw new Error("no chromium on PATH (Debian package chromium; ./dev setup installs it)");
}

// The key artwork: character -> decoded 60 x 50 RGBA image.
function loadArtwork() {
  const names = { colon: ":", comma: ",", less: "<", greater: ">" };
  const art = new Map();
  for (const file of fs.readdirSync(ASSETS)) {
    const m = /^key_(?:(?:upper|lower)_)?(.+)\.png$/.exec(file);
    if (!m) continue;
    const ch = names[m[1]] || m[1];
    assert.equal(ch.length, 1, "artwork file " + file);
    const png = PNG.sync.read(fs.readFileSync(path.join(ASSETS, file)));
    assert.equal(png.width, KEY_W, file);
    assert.equal(png.height, KEY_H, file);
    art.set(ch, png);
  }
  assert.equal(art.size, 10 + 26 + 26 + 4, "key artwork files");
  return art;
}

// Sum of absolute RGB differences between the key at (left, top) of the
// picture and the artwork image.
function difference(picture, left, top, key) {
  let sum = 0;
  for (let y = 0; y < KEY_H; ++y) {
    for (let x = 0; x < KEY_W; ++x) {
      const p = ((top + y) * picture.width + left + x) * 4;
      const k = (y * KEY_W + x) * 4;
      for (let c = 0; c < 3; ++c) sum += Math.abs(picture.data[p + c] - key.data[k + c]);
    }
  }
  return sum;
}

// readKeys finds the 40 shuffled keys of one picture: character -> centre.
function readKeys(picture, art) {
  assert.equal(picture.width, 1130);
  assert.equal(picture.height, 310);
  const keys = new Map();
  for (let slot = 0; slot < 40; ++slot) {
    const left = 80 + 70 * (slot % 10);
    const top = 70 + 60 * Math.floor(slot / 10);
    let best = null;
    let bestDiff = Infinity;
    for (const [ch, key] of art) {
      const d = difference(picture, left, top, key);
      if (d < bestDiff) {
        bestDiff = d;
        best = ch;
      }
    }
    // The keys are drawn pixel for pixel as their files show them.
    assert.equal(bestDiff, 0, "slot " + slot + " shows no key artwork exactly");
    assert.ok(!keys.has(best), "key " + best + " shown twice");
    keys.set(best, { x: left + KEY_W / 2, y: top + KEY_H / 2 });
  }
  return keys;
}

async function shownPicture(page) {
  const src = await page.getAttribute("#keyboard-picture", "src");
  assert.ok(src && src.startsWith("data:image/png;base64,"), "the page shows a PNG picture");
  return PNG.sync.read(Buffer.from(src.slice("data:image/png;base64,".length), "base64"));
}

async function clickPicture(page, point) {
  const box = await page.locator("#keyboard-picture").boundingBox();
  await page.mouse.click(box.x + point.x, box.y + point.y);
}

async function expectShown(page, length) {
  await page.waitForFunction(
      (n) => document.getElementById("length").textContent === String(n), length,
      { timeout: 10000 });
  return page.textContent("#degree");
}

function makeKeys(dir) {
  const gen = (file, ...args) =>
    execFileSync("openssl", ["genpkey", ...args, "-out", path.join(dir, file)], { stdio: "pipe" });
  gen("rsa.pem", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048");
  gen("sm2.pem", "-algorithm", "SM2");
  gen("sm2b.pem", "-algorithm", "SM2");
  const modulus = execFileSync("openssl", ["rsa", "-in", path.join(dir, "rsa.pem"), "-noout", "-modulus"])
      .toString().trim().replace(/^Modulus=/, "");
  const point = (file) => {
    const der = execFileSync("openssl", ["pkey", "-in", path.join(dir, file), "-pubout", "-outform", "DER"]);
    const raw = der.subarray(der.length - 65);
    assert.equal(raw[0], 4, "uncompressed SM2 point");
    return raw.subarray(1, 33).toString("hex").toUpperCase() + "," +
           raw.subarray(33).toString("hex").toUpperCase();
  };
  return { rsaModulus: modulus, sm2: point("sm2.pem"), sm2Layer2: point("sm2b.pem") };
}

// startServer runs browser-shell --serve 0 and resolves with its URL.
function startServer(pagePath, keyDir) {
  const args = ["--render-host", RENDER_HOST, "--serve", "0", "--serve-input", "password",
                "--recover-program", VELARD_DECRYPT];
  for (const [name, options] of Object.entries(CONFIGS)) {
    args.push("--recover", name + "=" + options.replace(/KEYS/g, keyDir));
  }
  args.push(pagePath);
  const child = spawn(BROWSER_SHELL, args, { stdio: ["ignore", "pipe", "pipe"] });
  const output = { out: "", err: "" };
  child.stdout.on("data", (d) => { output.out += d; });
  child.stderr.on("data", (d) => { output.err += d; });
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("browser-shell did not start serving: " + output.err)),
                             20000);
    child.stdout.on("data", () => {
      const m = /serving on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(output.out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error("browser-shell exited with " + code + ": " + output.err));
    });
  });
  return { child, output, url };
}

async function main() {
  assert.ok(BROWSER_SHELL && RENDER_HOST && VELARD_DECRYPT,
            "usage: node serve_view.test.js BROWSER_SHELL RENDER_HOST VELARD_DECRYPT");
  const art = loadArtwork();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velard-browser-"));
  let server = null;
  let browser = null;
  try {
    const keys = makeKeys(dir);
    const pagePath = path.join(dir, "login-page.js");
    fs.writeFileSync(pagePath,
                     "var DEMO_KEYS = " + JSON.stringify(keys) + ";\n" +
                     fs.readFileSync(path.join(ROOT, "examples", "login.js"), "utf8") +
                     fs.readFileSync(path.join(ROOT, "examples", "demo-login.js"), "utf8"));
    server = startServer(pagePath, dir);
    const url = await server.url;
    assert.match(url, /^http:\/\/127\.0\.0\.1:/, "serves on the loopback address only");

    browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
    });
    const page = await browser.newPage({ viewport: { width: 1300, height: 1000 } });
    // Everything the web page receives before it confirms.
    const received = [];
    page.on("response", async (response) => {
      try {
        received.push({ url: response.url(), body: (await response.body()).toString("latin1") });
      } catch (e) { /* a body that is gone */ }
    });
    const pageErrors = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));

    await page.goto(url);
    await page.waitForSelector("#keyboard-picture[src^='data:image/png']");
    assert.equal(await page.getAttribute("#keyboard-picture", "data-case"), "lower");
    assert.equal(await expectShown(page, 0), "empty");
    const lower = readKeys(await shownPicture(page), art);
    await clickPicture(page, CASE_KEY);  // the page shows the other picture
    await page.waitForSelector("#keyboard-picture[data-case='upper']");
    const upper = readKeys(await shownPicture(page), art);
    assert.ok(upper.has("A") && !upper.has("a") && lower.has("a") && !lower.has("A"));
    let shown = "upper";
    console.log("PASS the keys are found on both pictures");

    // Type: each character on the picture that shows it.
    const typed = [];
    const type = async (ch) => {
      const want = lower.has(ch) && !upper.has(ch) ? "lower" : upper.has(ch) && !lower.has(ch) ? "upper" : shown;
      if (want !== shown) {
        await clickPicture(page, CASE_KEY);
        await page.waitForSelector("#keyboard-picture[data-case='" + want + "']");
        shown = want;
      }
      const at = (shown === "lower" ? lower : upper).get(ch);
      assert.ok(at, "character " + ch + " is on the picture");
      await clickPicture(page, at);
      typed.push(ch);
      const degree = await expectShown(page, typed.length);
      assert.ok(Object.values(DEGREE_WORDS).includes(degree) && degree !== "empty",
                "strength after " + typed.length + " keys: " + degree);
      return degree;
    };
    for (const ch of PASSWORD.slice(0, 4)) await type(ch);
    await type("x");
    await clickPicture(page, DELETE_KEY);  // takes the x back
    typed.pop();
    await expectShown(page, typed.length);
    let degree = "";
    for (const ch of PASSWORD.slice(4)) degree = await type(ch);
    assert.equal(typed.join(""), PASSWORD);
    console.log("PASS the length follows every click, the delete key included; strength " + degree);

    // Nothing the page received so far holds the typed text; no layout was sent.
    for (const r of received) {
      assert.ok(!r.body.includes(PASSWORD), r.url + " holds the password");
      assert.ok(!/"(capitalkeys|lowerkeys|layout)"/.test(r.body), r.url + " holds a layout");
    }

    await clickPicture(page, CONFIRM_KEY);
    await page.waitForSelector("#results tr[data-name]", { timeout: 20000 });
    const rows = await page.$$eval("#results tr[data-name]", (trs) => trs.map((tr) => ({
      name: tr.dataset.name,
      cipher: tr.querySelector(".cipher").textContent,
      fields: tr.querySelector(".fields").textContent,
      password: tr.querySelector(".recovered-password").textContent,
    })));
    const factor = /factor sent: ([0-9a-f]+)/.exec(await page.textContent("#results"));
    assert.ok(factor, "the page shows the anti-replay factor");
    assert.deepEqual(rows.map((r) => r.name).sort(), Object.keys(CONFIGS).sort());
    for (const r of rows) {
      assert.ok(r.cipher.length > 0 && !r.cipher.startsWith("(failed"), r.name + ": " + r.cipher);
      assert.ok(!r.cipher.includes(PASSWORD), r.name + ": the cipher text shows the password");
      assert.equal(r.password, PASSWORD, r.name + ": the server side recovers what was clicked");
      const f = /(?:^|\n)(?:fields|layer2)\.factor: (\S+)/.exec(r.fields);
      assert.ok(f, r.name + ": a factor is recovered\n" + r.fields);
      assert.equal(f[1], factor[1], r.name + ": the recovered factor is the one sent");
    }
    // The strength shown is the degree letter the server finds in the plaintext.
    const rc4 = rows.find((r) => r.name === "rsa-rc4");
    const letter = /fields\.degree: (\S)/.exec(rc4.fields);
    assert.ok(letter, rc4.fields);
    assert.equal(DEGREE_WORDS[letter[1]], degree, "shown strength vs recovered degree letter");
    assert.equal(await expectShown(page, 0), "empty", "the input is emptied after confirm");
    console.log("PASS every configuration's server side recovers the clicked password");

    assert.deepEqual(pageErrors, [], "errors in the web page");
    assert.ok(!server.output.out.includes(PASSWORD) && !server.output.err.includes(PASSWORD),
              "browser-shell printed the password");
  } finally {
    if (browser) await browser.close();
    if (server) {
      server.child.kill("SIGTERM");
      await new Promise((resolve) => {
        if (server.child.exitCode !== null || server.child.signalCode !== null) return resolve();
        server.child.on("exit", resolve);
      });
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
  assert.equal(server.child.exitCode, 0, "browser-shell stops cleanly on SIGTERM: " + server.output.err);
  console.log("PASS browser-shell stops cleanly");
}

main().catch((e) => {
  console.error("FAIL " + (e && e.stack ? e.stack : e));
  process.exit(1);
});
