# bash completion for kaidoku-repair                       -*- shell-script -*-

_kaidoku_repair() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    --code-page)
      COMPREPLY=($(compgen -W '874 932 936 949 950 1250 1251 1252 1253 1254 1255 1256 1257 1258' -- "$cur"))
      return
      ;;
    --explain)
      # Only --explain=FORMAT takes a value; after "--explain " comes INPUT.
      if $split; then
        COMPREPLY=($(compgen -W 'text json' -- "$cur"))
        return
      fi
      ;;
    -o | --output)
      _filedir
      return
      ;;
    -h | --help | -V | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--auto --explain --explain= --whole --sections
      --text --code-page= --output= -o -h --help -V --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir
} &&
  complete -F _kaidoku_repair kaidoku-repair

# ex: filetype=sh
