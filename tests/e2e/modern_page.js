// modern_page.js: a login page written the way pages are written today
// (classes, private fields, arrow functions, template literals,
// destructuring, spread, Map, Promise, async/await). The test puts a line
//     var CONFIG = {rsaKey: {type, value}, sm2Key: {type, value}, factor: "..."};
// in front of this text. browser-shell --user-types types the password into
// the input "password"; submitAll() reads it encrypted under an RSA and an
// SM2 algorithm in an async chain and prints one line per read.
class SecureField {
  #input;
  #events = [];
  constructor(id, options) {
    this.id = id;
    this.#input = QnVelard.initinput(id, {...SecureField.defaults, ...options});
    this.#input.OnDegree(({event: {length, degree}}) => {
      this.#events.push(length);
      console.log(`degree ${length} ${degree}`);
    });
  }
  static defaults = {"anti-replay-type": "random", "cipher-format-type": "layer1_raw_hex"};
  get input() { return this.#input; }
  get events() { return [...this.#events]; }
  // read resolves with the value of one read under algorithm and key; a
  // read that fails rejects.
  read(algorithm, key, factor) {
    return new Promise((resolve, reject) => {
      const input = this.#input;
      input.setAlgorithm(algorithm);
      const {retval: installed} = input.setPublicKey(key, null);
      input.setAntiReplayFactor(factor);
      const {retval, errorcode, errormsg} = input.getValue();
      if (installed !== "true" || errorcode !== "") {
        reject(new Error(`${algorithm}: ${errorcode} ${errormsg}`));
      } else {
        resolve({algorithm, cipher: retval});
      }
    });
  }
}

const field = new SecureField("password", {"plaintext-convert-type": "anti-replay-colon"});
const reads = new Map([["rsa-pkcs1", CONFIG.rsaKey], ["sm2", CONFIG.sm2Key]]);

function showSoftKeyboard(id) {
  if (id !== field.id) return {retval: "", errorcode: "E:1000", errormsg: `no input ${id}`};
  field.input.setFocus();
  return field.input.getSoftKeyboard();
}

const clickSoftKeyboard = (id, kbdid, type, x, y) =>
  id === field.id ? field.input.setInputPosition(kbdid, type, x, y)
                  : {retval: "false", errorcode: "E:1000", errormsg: `no input ${id}`};

async function submitAll(factor) {
  const results = [];
  for (const [algorithm, key] of reads) {
    const {cipher} = await field.read(algorithm, key, factor);
    results.push(algorithm);
    console.log(`value ${algorithm} cipher=${cipher}`);
  }
  const lengths = field.events;
  console.log(`events ${lengths.length}, last length ${lengths.at(-1)}, read ${results.join(" ")}`);
  field.input.uninst();
}

// The page's own check that its promise jobs ran: called after submitAll's
// call has returned.
let submitted = null;
function start(factor) {
  submitted = submitAll(factor).then(() => "done", (e) => `failed: ${e.message}`);
  submitted.then((outcome) => console.log(`submit ${outcome}`));
  return "started";
}
