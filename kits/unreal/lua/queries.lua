-- The kit's answers to Korvex's questions (a query's text, its first word
-- naming the question): `lua CODE` runs a line as router.lua runs and answers
-- what it returns; `find TEXT` lists live objects of a class; `reload TOML`
-- (with router.lua after ROUTER_LUA) puts a router's new files in place of
-- the running ones. A question the kit doesn't know gets a refusal naming it.
local RouterApi = require("router_api")

local Queries = {}

local ROUTER_LUA = "\n--- router.lua ---\n"

local function shown(...)
  local values = table.pack(...)
  local texts = {}
  for i = 1, values.n do texts[i] = tostring(values[i]) end
  return table.concat(texts, "\t")
end

local answers = {}

function answers.lua(code)
  local chunk, problem = load("return " .. code, "=lua", "t")
  if not chunk then chunk, problem = load(code, "=lua", "t") end
  if not chunk then return false, problem end
  local results = table.pack(pcall(chunk))
  if not results[1] then return false, tostring(results[2]) end
  return true, shown(table.unpack(results, 2, results.n))
end

function answers.find(class)
  local names = {}
  for _, o in ipairs(Game.find_all(class)) do names[#names + 1] = Game.full_name(o) or "?" end
  return true, table.concat(names, "\n")
end

function answers.reload(text)
  local toml, code = text, nil
  local at = text:find(ROUTER_LUA, 1, true)
  if at then toml, code = text:sub(1, at - 1), text:sub(at + #ROUTER_LUA) end
  local manifest, problem = RouterApi.load_manifest(KorvexKit_TomlToLua(toml))
  if not manifest then return false, tostring(problem) end
  local script
  if code then
    script, problem = load(code, "=router.lua", "t")
    if not script then return false, problem end
  end
  local saved = RouterApi.save()
  RouterApi.start(manifest)
  if script then
    local ok, failure = pcall(script)
    if not ok then
      RouterApi.restore(saved)
      return false, "router.lua: " .. tostring(failure)
    end
  end
  return true, "reloaded " .. tostring(Router.id)
end

function Queries.answer(text)
  local word, rest = text:match("^(%S+)%s?(.*)$")
  local answer = word and answers[word]
  if not answer then return false, "the kit doesn't answer `" .. (word or "") .. "`" end
  return answer(rest)
end

-- Answers every question waiting.
function Queries.answer_pending()
  while true do
    local id, text = KorvexKit_NextQuery()
    if not id then return end
    local ok, answered, reply = pcall(Queries.answer, text)
    if not ok then answered, reply = false, tostring(answered) end
    KorvexKit_QueryReply(id, answered and 1 or 0, reply or "")
  end
end

return Queries
