// velard_server.cpp: the Python module velard_server over the C interface
// of libvelard-server (velard/server.h).
//
//   ring = velard_server.Keyring()
//   ring.add_pem(pem_bytes, "rsa-2026")
//   opened = ring.open(cipher_text, {"algorithm": "rsa-pkcs1", ..., "key": "rsa-2026"})
//   opened.password, opened.factor, opened.degree, opened.fields
//
// What is secret stays in the C result, which velard_result_free wipes: an
// Opened holds the result itself and makes Python objects only when one of
// its attributes is read. Those objects (bytes, str) are Python's own and
// cannot be wiped; Opened.wipe() (or leaving a "with" block) frees the C
// copy at once instead of at garbage collection.
//
// A keyring is shared by any number of Python threads: opening releases the
// interpreter lock, and a lock inside Keyring keeps add_pem from running
// while another thread opens (the C library leaves that to its caller).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "velard/server.h"

namespace py = pybind11;

namespace {

// The Python exception classes, made when the module is imported.
PyObject* g_error = nullptr;       // velard_server.Error
PyObject* g_open_error = nullptr;  // velard_server.OpenError(Error)
PyObject* g_key_error = nullptr;   // velard_server.KeyringError(Error)

// RaiseError raises cls with args (message) and the attributes code and
// detail (None unless the operator asked for it).
[[noreturn]] void RaiseError(PyObject* cls, int code, const char* detail) {
  py::object type = py::reinterpret_borrow<py::object>(cls);
  py::object error = type(py::str(velard_strerror(code)));
  error.attr("code") = code;
  error.attr("detail") =
      detail != nullptr && *detail != '\0' ? py::object(py::str(detail)) : py::object(py::none());
  PyErr_SetObject(cls, error.ptr());
  throw py::error_already_set();
}

// A text or bytes argument as a pointer into the Python object itself (no
// copy is made) and its length. Raises TypeError for anything else.
struct TextView {
  const char* data = nullptr;
  size_t size = 0;
};

TextView ViewOf(const py::handle& value, const char* what) {
  TextView view;
  Py_ssize_t n = 0;
  if (PyBytes_Check(value.ptr())) {
    char* p = nullptr;
    if (PyBytes_AsStringAndSize(value.ptr(), &p, &n) != 0) throw py::error_already_set();
    view.data = p;
  } else if (PyUnicode_Check(value.ptr())) {
    view.data = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    if (view.data == nullptr) throw py::error_already_set();
  } else {
    throw py::type_error(std::string(what) + " must be str or bytes");
  }
  view.size = static_cast<size_t>(n);
  return view;
}

// WipeBytes wipes and releases a bytes object this module made and alone
// refers to.
struct WipeBytes {
  void operator()(PyObject* bytes) const {
    if (bytes == nullptr) return;
    explicit_bzero(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
  }
};

// The options dict as a JSON object of texts. Keys and values must be str;
// the text is built with Python's json module, which escapes every control
// character and writes non-ASCII as \u escapes.
std::string OptionsJson(const py::dict& options) {
  for (const auto& item : options) {
    if (!PyUnicode_Check(item.first.ptr())) throw py::type_error("option names must be str");
    if (!PyUnicode_Check(item.second.ptr()))
      throw py::type_error("option \"" + py::cast<std::string>(item.first) +
                           "\" must be a str (the page's options are texts)");
  }
  return py::cast<std::string>(py::module_::import("json").attr("dumps")(options));
}

// The opened cipher text: owns the C result until wipe() or destruction.
class Opened {
 public:
  explicit Opened(velard_result* result) : result_(result) {}
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ~Opened() { velard_result_free(result_); }

  // Field name as Python bytes, or None when the layout has no such field.
  [[nodiscard]] py::object Bytes(const char* name) const {
    const velard_result* r = Live();
    size_t n = 0;
    const char* p = velard_result_get(r, name, &n);
    if (p == nullptr) return py::none();
    return py::bytes(p, n);
  }

  // Field name as str (UTF-8; bytes that are not UTF-8 kept by
  // surrogateescape, so the text always compares with what the server
  // issued), or None.
  [[nodiscard]] py::object Text(const char* name) const {
    const velard_result* r = Live();
    size_t n = 0;
    const char* p = velard_result_get(r, name, &n);
    if (p == nullptr) return py::none();
    PyObject* s = PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "surrogateescape");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
  }

  // The password, or for the PIN layouts the PIN; None for the digest
  // layouts, which carry neither.
  [[nodiscard]] py::object Password() const {
    py::object password = Bytes("password");
    return password.is_none() ? Bytes("pin") : password;
  }

  [[nodiscard]] py::dict Fields() const {
    const velard_result* r = Live();
    py::dict fields;
    const size_t count = velard_result_count(r);
    for (size_t i = 0; i < count; ++i) {
      const char* name = velard_result_name(r, i);
      if (name != nullptr) fields[py::str(name)] = Bytes(name);
    }
    return fields;
  }

  [[nodiscard]] std::string Layout() const {
    const char* layout = velard_result_layout(Live());
    return layout != nullptr ? layout : "";
  }

  // Wipes and frees the C result; later reads raise ValueError.
  void Wipe() {
    velard_result_free(result_);
    result_ = nullptr;
  }

  [[nodiscard]] std::string Repr() const {
    if (result_ == nullptr) return "<velard_server.Opened (wiped)>";
    std::string names;
    const size_t count = velard_result_count(result_);
    for (size_t i = 0; i < count; ++i) {
      const char* name = velard_result_name(result_, i);
      if (name == nullptr) continue;
      if (!names.empty()) names += ", ";
      names += name;
    }
    // The field names only: a repr ends up in logs.
    return "<velard_server.Opened layout=" + Layout() + " fields=[" + names + "]>";
  }

 private:
  [[nodiscard]] const velard_result* Live() const {
    if (result_ == nullptr) throw py::value_error("the opened text has been wiped");
    return result_;
  }

  velard_result* result_;
};

class Keyring {
 public:
  Keyring() : ring_(velard_keyring_new()) {
    if (ring_ == nullptr) throw std::bad_alloc();
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;
  ~Keyring() { velard_keyring_free(ring_); }

  void AddPem(const py::object& pem, const std::string& key_id, const py::object& passphrase) {
    TextView pem_view = ViewOf(pem, "pem");
    std::optional<TextView> pass;
    // A str passphrase is encoded into bytes of our own, wiped when this
    // call ends (PyUnicode_AsUTF8AndSize would leave a UTF-8 copy cached
    // inside the caller's str object).
    std::unique_ptr<PyObject, WipeBytes> encoded;
    if (!passphrase.is_none()) {
      if (PyUnicode_Check(passphrase.ptr())) {
        encoded.reset(PyUnicode_AsUTF8String(passphrase.ptr()));
        if (!encoded) throw py::error_already_set();
        pass = ViewOf(py::handle(encoded.get()), "passphrase");
      } else {
        pass = ViewOf(passphrase, "passphrase");
      }
      if (std::strlen(pass->data) != pass->size)
        throw py::value_error("the passphrase holds a NUL character");
    }
    int rc;
    {
      py::gil_scoped_release unlocked;
      std::unique_lock<std::shared_mutex> exclusive(lock_);
      rc = velard_keyring_add_pem(ring_, key_id.c_str(), pem_view.data, pem_view.size,
                                  pass ? pass->data : nullptr);
    }
    if (rc != VELARD_OK) RaiseError(g_key_error, rc, nullptr);
  }

  std::unique_ptr<Opened> Open(const py::object& cipher_text, const py::dict& options,
                               bool diagnose) {
    const TextView text = ViewOf(cipher_text, "cipher_text");
    const std::string json = OptionsJson(options);
    velard_result* result = nullptr;
    char detail[256] = "";
    int rc;
    {
      // The bytes behind text stay put: the caller's object is referenced
      // for the whole call, and Python strings and bytes are immutable.
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      rc = diagnose ? velard_open_verbose(ring_, json.c_str(), text.data, text.size, &result,
                                          detail, sizeof detail)
                    : velard_open(ring_, json.c_str(), text.data, text.size, &result);
    }
    if (rc != VELARD_OK) RaiseError(g_open_error, rc, diagnose ? detail : nullptr);
    return std::make_unique<Opened>(result);
  }

 private:
  velard_keyring* ring_;
  std::shared_mutex lock_;  // shared while opening, exclusive while adding a key
};

// NewErrorClass makes velard_server.<name>, a subclass of base.
PyObject* NewErrorClass(py::module_& m, const char* name, PyObject* base, const char* doc) {
  const std::string qualified = std::string("velard_server.") + name;
  PyObject* cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (cls == nullptr) throw py::error_already_set();
  m.add_object(name, py::handle(cls));
  return cls;
}

}  // namespace

PYBIND11_MODULE(velard_server, m) {
  m.doc() =
      "Opens the cipher texts of the secure password input with the server's private keys.\n\n"
      "Python's bytes and str objects cannot be wiped: read only the fields you need, and\n"
      "call Opened.wipe() (or use the Opened in a with block) when done.";

  g_error = NewErrorClass(m, "Error", PyExc_Exception,
                          "A failure of the server library. Attributes: code (an int, one of the "
                          "ERR_ constants), detail (None, or the failed check when open was "
                          "called with diagnose=True; never send it to a client). str(error) "
                          "is the one-line text of the code.");
  g_open_error = NewErrorClass(m, "OpenError", g_error,
                               "Keyring.open could not open the cipher text. Every failure "
                               "after the private-key operation has one code and one text.");
  g_key_error = NewErrorClass(m, "KeyringError", g_error,
                              "Keyring.add_pem refused a key (bad PEM, wrong passphrase, "
                              "duplicate key id).");

  const std::pair<const char*, int> codes[] = {
      {"OK", VELARD_OK},
      {"ERR_INVALID_ARGUMENT", VELARD_ERR_INVALID_ARGUMENT},
      {"ERR_NO_MEMORY", VELARD_ERR_NO_MEMORY},
      {"ERR_BAD_OPTIONS", VELARD_ERR_BAD_OPTIONS},
      {"ERR_UNKNOWN_OPTION", VELARD_ERR_UNKNOWN_OPTION},
      {"ERR_OPTIONS_MISMATCH", VELARD_ERR_OPTIONS_MISMATCH},
      {"ERR_UNKNOWN_KEY_ID", VELARD_ERR_UNKNOWN_KEY_ID},
      {"ERR_KEY_KIND", VELARD_ERR_KEY_KIND},
      {"ERR_BAD_PEM", VELARD_ERR_BAD_PEM},
      {"ERR_DUPLICATE_KEY_ID", VELARD_ERR_DUPLICATE_KEY_ID},
      {"ERR_MALFORMED", VELARD_ERR_MALFORMED},
      {"ERR_CANNOT_OPEN", VELARD_ERR_CANNOT_OPEN},
  };
  for (const auto& [name, value] : codes) m.attr(name) = value;

  m.def("strerror", &velard_strerror, py::arg("code"), "The one-line text of a code.");
  m.def("version", &velard_server_version, "The server library's version, MAJOR.MINOR.PATCH.");

  py::class_<Opened>(m, "Opened",
                     "An opened cipher text. Read its fields, then wipe() it (or use it as a "
                     "context manager).")
      .def_property_readonly("password", &Opened::Password,
                             "The password as bytes (the PIN for the PIN layouts); None when "
                             "the layout carries neither.")
      .def_property_readonly(
          "factor", [](const Opened& o) { return o.Text("factor"); },
          "The anti-replay factor as str, or None.")
      .def_property_readonly(
          "degree", [](const Opened& o) { return o.Text("degree"); },
          "The strength letter (E, W, M, H, S, F) as str, or None.")
      .def_property_readonly("fields", &Opened::Fields,
                             "Every field of the layout: a dict of name to bytes.")
      .def_property_readonly("layout", &Opened::Layout, "The layout the plaintext was read by.")
      .def(
          "get", [](const Opened& o, const std::string& name) { return o.Bytes(name.c_str()); },
          py::arg("name"), "One field as bytes, or None.")
      .def("wipe", &Opened::Wipe, "Wipes and frees the opened text now.")
      .def(
          "__enter__", [](Opened& o) -> Opened& { return o; }, py::return_value_policy::reference)
      .def("__exit__", [](Opened& o, const py::args&) { o.Wipe(); })
      .def("__repr__", &Opened::Repr);

  py::class_<Keyring>(m, "Keyring", "The server's private keys, each under a key id.")
      .def(py::init<>())
      .def("add_pem", &Keyring::AddPem, py::arg("pem"), py::arg("key_id"),
           py::arg("passphrase") = py::none(),
           "Adds a private key (RSA: PKCS#1 or PKCS#8; SM2: PKCS#8 or SEC1; plain, or "
           "encrypted with passphrase) under key_id. Raises KeyringError.")
      .def("open", &Keyring::Open, py::arg("cipher_text"), py::arg("options"), py::kw_only(),
           py::arg("diagnose") = false,
           "Opens cipher_text (str or bytes) with the page's options (a dict of str: "
           "\"algorithm\", \"plaintext-convert-type\", \"cipher-format-type\", "
           "\"anti-replay-type\", \"account\", ..., and \"key\" / \"key2\" naming key ids). "
           "Returns an Opened; raises OpenError. diagnose=True puts the failed check into "
           "the error's detail and, on success, the whole plaintext into the field "
           "\"plaintext\": for the operator only.");
}
