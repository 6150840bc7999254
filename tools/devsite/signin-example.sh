#!/bin/sh
# Signs in to a running korvex-devsite as the demo user with curl and a cookie jar, then prints the
# user information of the session.   usage: signin-example.sh BASE_URL [CA_FILE]
set -eu
BASE=${1:?usage: signin-example.sh BASE_URL [CA_FILE]}
CA=${2:-}
JAR=$(mktemp)
trap 'rm -f "$JAR"' EXIT

site() {
    if [ -n "$CA" ]; then curl -fsS --cacert "$CA" "$@"; else curl -fsS "$@"; fi
}

# 1. A captcha: its key comes with the picture; the answer from the simulator's controls.
KEY=$(site "$BASE/?mod=register&act=captcha" | sed -n 's/.*"key":"\([^"]*\)".*/\1/p')
ANSWER=$(site "$BASE/__dev/captcha?key=$KEY")
# 2. Sign in; the session cookie lands in the jar.
site -c "$JAR" --data-urlencode username=demo --data-urlencode password=demo123456 \
    -d "captcha=$ANSWER" -d "captcha_key=$KEY" -d remember=1 "$BASE/login" >/dev/null
# 3. Any signed-in endpoint now answers with the jar.
site -b "$JAR" "$BASE/api?mod=user&act=info"
echo
