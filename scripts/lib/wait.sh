# Shared by the test and bench scripts (sourced, not run).

# wait_for SECONDS COMMAND...: runs the command until it succeeds; fails
# once SECONDS have passed. WAIT_STEP is the pause between tries (0.2 s;
# the start-time bench sets it smaller, since it times the wait itself).
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep "${WAIT_STEP:-0.2}"
  done
}

# free_port: a TCP port on 127.0.0.1 that nothing listens on just now.
free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'; }

# stop_process PID: asks a background process of this shell to end
# (SIGTERM), and kills it after 10 s if it has not. A SIGTERM that reaches
# the forked shell before it has become the program is taken by the shell's
# own trap and lost, so a plain kill-and-wait could wait forever.
stop_process() {
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
