// app.js: the web page of browser-shell --serve. It shows the keyboard
// picture of the current case, sends every click on it as picture
// coordinates, and shows length and strength as the answers bring them.
// The function keys of the right column are the page's own business: the
// case-switch key shows the other picture, the confirm key sends the
// password, the close key hides the keyboard; the delete key is a click
// like any other.
"use strict";

const picture = document.getElementById("keyboard-picture");
const area = document.getElementById("keyboard-area");
const lengthText = document.getElementById("length");
const degreeText = document.getElementById("degree");
const message = document.getElementById("message");
const results = document.getElementById("results");
const showButton = document.getElementById("show-keyboard");

// Picture geometry (pixels of the 1130 x 310 picture).
const FUNCTION_KEYS_LEFT = 990;
const FUNCTION_KEYS_RIGHT = 1120;
const CLOSE_KEY = [10, 60];
const CASE_KEY = [130, 180];
const CONFIRM_KEY = [190, 300];

let keyboard = null;   // {kbdid, lower, upper}
let shownCase = "lower";
// Clicks are sent one after another, in the order they were made.
let queue = Promise.resolve();

async function call(method, path, body) {
  const init = { method: method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  let answer = null;
  try {
    answer = await response.json();
  } catch (e) {
    throw new Error(path + ": " + response.status + " " + response.statusText);
  }
  if (!response.ok) throw new Error(answer && answer.error ? answer.error : response.statusText);
  return answer;
}

function showError(e) {
  message.textContent = e.message;
}

function showState(state) {
  lengthText.textContent = String(state.length);
  degreeText.textContent = state.degree;
}

function showCase(which) {
  shownCase = which;
  picture.src = "data:image/png;base64," + keyboard[which];
  picture.dataset.case = which;
  picture.dataset.kbdid = String(keyboard.kbdid);
}

async function loadKeyboard() {
  keyboard = await call("GET", "/keyboard");
  showCase("lower");
  area.hidden = false;
  showButton.hidden = true;
}

function within(value, range) {
  return value >= range[0] && value <= range[1];
}

async function click(x, y) {
  if (x >= FUNCTION_KEYS_LEFT && x <= FUNCTION_KEYS_RIGHT) {
    if (within(y, CASE_KEY)) {
      showCase(shownCase === "lower" ? "upper" : "lower");
      return;
    }
    if (within(y, CONFIRM_KEY)) {
      await confirm();
      return;
    }
    if (within(y, CLOSE_KEY)) {
      area.hidden = true;
      showButton.hidden = false;
      return;
    }
  }
  const answer = await call("POST", "/click",
                            { kbdid: keyboard.kbdid, type: shownCase, x: x, y: y });
  showState(answer);
}

function cell(row, text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function describeRecovered(recovered) {
  const lines = [];
  const walk = function (prefix, value) {
    Object.keys(value).forEach(function (key) {
      const v = value[key];
      if (v !== null && typeof v === "object") {
        walk(prefix + key + ".", v);
      } else {
        lines.push(prefix + key + ": " + v);
      }
    });
  };
  walk("", recovered);
  return lines.join("\n");
}

function showResults(answer) {
  results.textContent = "";
  const head = document.createElement("p");
  head.textContent = "Anti-replay factor sent: " + answer.factor +
      (answer.check !== undefined ? "; content check (verify): " + answer.check : "");
  results.appendChild(head);
  const table = document.createElement("table");
  ["name", "cipher", "fields", "password"].forEach(function (c) {
    const col = document.createElement("col");
    col.className = c;
    table.appendChild(col);
  });
  const header = table.insertRow();
  ["configuration", "cipher text", "what the server side recovers", "password recovered"]
      .forEach(function (t) {
        const th = document.createElement("th");
        th.textContent = t;
        header.appendChild(th);
      });
  answer.results.forEach(function (r) {
    const row = table.insertRow();
    row.dataset.name = r.name;
    cell(row, r.name, "name");
    cell(row, r.cipher !== "" ? r.cipher : "(failed: " + r.errorcode + " " + r.errormsg + ")",
         "cipher");
    if (r.recovered) {
      cell(row, describeRecovered(r.recovered), "fields");
      const fields = r.recovered.fields || {};
      cell(row, fields.password !== undefined ? fields.password : "", "recovered-password");
    } else {
      cell(row, r.recover_error || "", "fields");
      cell(row, "", "recovered-password");
    }
  });
  results.appendChild(table);
}

async function confirm() {
  const answer = await call("POST", "/confirm", {});
  showResults(answer);
  showState(await call("GET", "/state"));
}

function enqueue(work) {
  queue = queue.then(work).catch(showError);
  return queue;
}

picture.addEventListener("click", function (event) {
  const box = picture.getBoundingClientRect();
  const x = Math.floor((event.clientX - box.left) * picture.naturalWidth / box.width);
  const y = Math.floor((event.clientY - box.top) * picture.naturalHeight / box.height);
  if (x < 0 || y < 0 || x >= picture.naturalWidth || y >= picture.naturalHeight) return;
  message.textContent = "";
  enqueue(function () { return click(x, y); });
});

document.getElementById("switch-case").addEventListener("click", function () {
  if (keyboard) showCase(shownCase === "lower" ? "upper" : "lower");
});
document.getElementById("new-keyboard").addEventListener("click", function () {
  enqueue(loadKeyboard);
});
document.getElementById("confirm").addEventListener("click", function () {
  enqueue(confirm);
});
showButton.addEventListener("click", function () {
  area.hidden = false;
  showButton.hidden = true;
});

enqueue(async function () {
  await loadKeyboard();
  showState(await call("GET", "/state"));
});
