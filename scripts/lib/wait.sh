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
