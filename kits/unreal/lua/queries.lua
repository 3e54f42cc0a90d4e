-- The kit's answers to Korvex's questions (a query's text, its first word
-- naming the question): `lua CODE` runs a line as router.lua runs and answers
-- what it returns; `find TEXT` lists live objects of a class. A question the
-- kit doesn't know gets a refusal naming it.
local Queries = {}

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
