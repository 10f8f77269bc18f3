#!/usr/bin/env python3
"""login_figures.py: velard-login-server under load, beside the server
library's bare opens of the same cipher texts in the same run.

usage: login_figures.py BUILD_DIR OUT_JSON

For each database (SQLite; PostgreSQL when its programs are installed, on a
server of this run's own), on one core (the service pinned to core 0 with two
workers and two connections, the load generator on the other cores) and on
every core (a worker and a connection per core): the load
generator (velard-login-client load) fetches N sets of login parameters and
makes one login of each in advance with the engine, measures the library's
bare opens of those cipher texts (one thread on the service's core, or one
per core), then sends
each login once and reports logins per second and p50/p99 latency. With
Argon2 at its cheapest the service's open-and-consume path is the figure
(goal: at least 0.7 of the bare opens); with the default cost (2 passes,
64 MiB) the figure is reported as it is. Exits 0 whether or not the goal is
met; a row that could not be measured says why.
"""
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile

PG_BIN = "/usr/lib/postgresql/15/bin"
PASSWORD = "Kite7:Harbor<42"
GOAL = 0.7


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Postgres:
    """A PostgreSQL server of this run: initdb under nobody when root."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pg")
        os.mkdir(self.dir)
        self.prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            self.prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                           "--clear-groups", "--"]
        self.port = free_port()
        self.run("initdb", "-D", self.dir + "/data", "-U", "velard", "--auth=trust", "-E", "UTF8",
                 "--no-sync", "--no-instructions")
        self.run("pg_ctl", "-D", self.dir + "/data", "-l", self.dir + "/log", "-w", "-o",
                 f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 "
                 "-c max_connections=300", "start")
        self.count = 0

    def run(self, program, *args):
        subprocess.run(self.prefix + [os.path.join(PG_BIN, program), *args], cwd=self.dir,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def new_database(self):
        self.count += 1
        name = f"bench{self.count}"
        self.run("createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "velard", name)
        return f"postgresql://velard@127.0.0.1:{self.port}/{name}"

    def stop(self):
        self.run("pg_ctl", "-D", self.dir + "/data", "-m", "fast", "stop")


def measure(build, work, database, cores, argon2, count):
    server = os.path.join(build, "login-server", "velard-login-server")
    client = os.path.join(build, "login-server", "client", "velard-login-client")
    key = os.path.join(work, "rsa.pem")
    settings = ["--key", key, "--database", database, "--access-log", "off",
                "--account-failures", "1000000", "--address-failures", "1000000"]
    if argon2 == "cheapest":
        settings += ["--argon2-ops", "1", "--argon2-memory", "8"]
    subprocess.run([server, "add-user", "bench", *settings], input=PASSWORD + "\n", text=True,
                   check=True, stdout=subprocess.DEVNULL)
    ncpu = os.cpu_count() or 1
    one = cores == "one"
    # On one core two workers and two connections, so that the core has the
    # next login to open while an answer travels; on every core one per core.
    threads = 2 if one else ncpu
    pin_server = ["taskset", "-c", "0"] if one and ncpu > 1 else []
    pin_client = ["taskset", "-c", f"1-{ncpu - 1}"] if one and ncpu > 1 else []
    proc = subprocess.Popen(pin_server + [server, *settings, "--port", "0", "--threads",
                                          str(threads)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        if "serving " not in line:
            raise RuntimeError("the server did not start: " + line + proc.stderr.read())
        url = line.split("serving ", 1)[1].split("/ (", 1)[0]
        load = subprocess.run(pin_client + [client, url, "load", "bench", "--count", str(count),
                                            "--connections", str(threads), "--key", key,
                                            "--bare-threads", str(1 if one else ncpu)] +
                              (["--bare-cpu", "0"] if pin_server else []),
                              input=PASSWORD + "\n", text=True, capture_output=True)
        if load.returncode != 0:
            raise RuntimeError("the load run failed: " + load.stderr.strip())
        return json.loads(load.stdout)
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, out_json = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="velard-login-bench-")
    os.chmod(work, 0o755)
    rows = []
    pg = None
    try:
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:2048", "-out", os.path.join(work, "rsa.pem")],
                       check=True, stderr=subprocess.DEVNULL)
        databases = ["sqlite"]
        if os.access(os.path.join(PG_BIN, "initdb"), os.X_OK):
            try:
                pg = Postgres(work)
                databases.append("postgresql")
            except subprocess.CalledProcessError as e:
                rows.append({"database": "postgresql", "error": "did not start: " +
                             e.stderr.decode(errors="replace").strip()[:200]})
        else:
            rows.append({"database": "postgresql", "error": "not installed"})
        runs = 0
        for database in databases:
            for argon2 in ("cheapest", "default"):
                for cores in ("one", "every"):
                    runs += 1
                    count = 3000 if argon2 == "cheapest" else 150
                    if cores == "every":
                        count *= 3
                    target = (os.path.join(work, f"login{runs}.sqlite") if database == "sqlite"
                              else pg.new_database())
                    row = {"database": database, "argon2": argon2, "cores": cores,
                           "workers": 2 if cores == "one" else os.cpu_count()}
                    print(f"bench: login server, {database}, Argon2 {argon2}, {cores} core(s)",
                          file=sys.stderr)
                    try:
                        row.update(measure(build, work, target, cores, argon2, count))
                        row["ratio"] = row["logins_per_s"] / row["bare_opens_per_s"]
                    except (RuntimeError, subprocess.CalledProcessError, ValueError) as e:
                        row["error"] = str(e)[:300]
                    rows.append(row)
    finally:
        if pg is not None:
            pg.stop()
        shutil.rmtree(work, ignore_errors=True)

    print()
    print("velard-login-server: logins per second over HTTP (each factor used once), beside the")
    print("server library's bare opens per second of the same cipher texts, same run")
    print(f"{'database':<11} {'Argon2':<9} {'cores':<6} {'logins/s':>9} {'p50 ms':>8} {'p99 ms':>8} "
          f"{'opens/s':>9} {'ratio':>6}  goal")
    for r in rows:
        if "error" in r:
            print(f"{r['database']:<11} {r.get('argon2', ''):<9} {r.get('cores', ''):<6} "
                  f"not measured: {r['error']}")
            continue
        goal = ""
        if r["argon2"] == "cheapest":
            goal = f">= {GOAL}: " + ("met" if r["ratio"] >= GOAL else "NOT met")
        else:
            goal = "(reported as it is)"
        if r["ok"] != r["logins"]:
            goal += f"; {r['logins'] - r['ok']} of {r['logins']} logins refused"
        print(f"{r['database']:<11} {r['argon2']:<9} {r['cores']:<6} {r['logins_per_s']:>9.0f} "
              f"{r['p50_ms']:>8.2f} {r['p99_ms']:>8.2f} {r['bare_opens_per_s']:>9.0f} "
              f"{r['ratio']:>6.2f}  {goal}")
    with open(out_json, "w") as f:
        json.dump(rows, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
